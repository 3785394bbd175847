// The packing of MODEMCLK.COM: the linked image, compressed so that the
// program file stays within its size budget, with a short unpacking stub
// in front (unpack.S) that restores the image at 100h and starts it.
//
// Format: groups of one flag byte and eight items, flag bits taken from
// the lowest up. A set bit is one literal byte. A clear bit is a match of
// two bytes, a little-endian word: bits 11-0 hold the distance back minus
// 1 (1-4096), bits 15-12 the length minus 3 (3-18). Unpacking stops when
// the whole image is written, wherever that falls in a group.
#pragma once

#include <cstdint>
#include <vector>

namespace dos_pack {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;

std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& image);
// The reverse, as the stub does it; false on malformed input.
bool Unpack(const std::vector<std::uint8_t>& packed, std::size_t image_size, std::vector<std::uint8_t>& image);

}  // namespace dos_pack
