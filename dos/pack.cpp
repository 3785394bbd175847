/*
 * Compresses a byte image greedily against its own last 4096 bytes, and expands it again. Pack
 * reserves a flag byte, then sets its bits as the eight items behind it are chosen; Unpack reads
 * the same layout back with its growing output as the window, so the two must change together.
 */
#include "dos/pack.h"

#include <algorithm>

namespace dos_pack {

std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> out;
  std::size_t flag_at = 0;
  // A full count opens a group at the first byte, so an empty image packs to nothing.
  int items = 8;
  for (std::size_t pos = 0; pos < image.size();) {
    if (items == 8) {
      flag_at = out.size();
      out.push_back(0);
      items = 0;
    }
    // The longest match in the window, the nearest of equal length.
    std::size_t best_len = 0, best_dist = 0;
    const std::size_t first = pos > kWindow ? pos - kWindow : 0;
    const std::size_t limit = std::min(kMaxMatch, image.size() - pos);
    for (std::size_t from = pos; from-- > first;) {
      // The match may run past pos into bytes it will itself produce: five equal bytes become one
      // literal and a match of distance 1, length 4.
      std::size_t len = 0;
      while (len < limit && image[from + len] == image[pos + len]) ++len;
      if (len > best_len) {
        best_len = len;
        best_dist = pos - from;
        if (len == limit) break;
      }
    }
    if (best_len >= kMinMatch) {
      // Distance 5 and length 7 give 4 | (4 << 12) = 4004h, stored as 04h, 40h.
      const std::uint16_t word =
          static_cast<std::uint16_t>((best_dist - 1) | ((best_len - kMinMatch) << 12));
      out.push_back(static_cast<std::uint8_t>(word & 0xFF));
      out.push_back(static_cast<std::uint8_t>(word >> 8));
      pos += best_len;
    } else {
      out[flag_at] = static_cast<std::uint8_t>(out[flag_at] | (1u << items));
      out.push_back(image[pos]);
      ++pos;
    }
    ++items;
  }
  return out;
}

bool Unpack(const std::vector<std::uint8_t>& packed, std::size_t image_size, std::vector<std::uint8_t>& image) {
  image.clear();
  std::size_t in = 0;
  while (image.size() < image_size) {
    if (in >= packed.size()) return false;
    const std::uint8_t flags = packed[in++];
    for (int bit = 0; bit < 8 && image.size() < image_size; ++bit) {
      if (flags & (1u << bit)) {
        if (in >= packed.size()) return false;
        image.push_back(packed[in++]);
      } else {
        if (in + 2 > packed.size()) return false;
        const std::uint16_t word = static_cast<std::uint16_t>(packed[in] | (packed[in + 1] << 8));
        in += 2;
        const std::size_t dist = (word & 0x0FFFu) + 1;
        const std::size_t len = (word >> 12) + kMinMatch;
        if (dist > image.size()) return false;
        // One byte at a time, since a length above the distance rereads bytes just appended.
        for (std::size_t i = 0; i < len; ++i) image.push_back(image[image.size() - dist]);
      }
    }
  }
  // A final match may overshoot image_size; the surplus is cut, not refused.
  image.resize(image_size);
  return true;
}

}  // namespace dos_pack
