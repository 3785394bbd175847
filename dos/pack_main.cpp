// modemclk_pack IMAGE PACKED INCLUDE: packs the linked image of MODEMCLK.COM
// for the unpacking stub; INCLUDE gets the sizes the stub needs.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "dos/pack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: modemclk_pack IMAGE PACKED INCLUDE\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && !in.good()) return 66;
  const std::vector<std::uint8_t> packed = dos_pack::Pack(image);
  std::vector<std::uint8_t> check;
  if (!dos_pack::Unpack(packed, image.size(), check) || check != image) {
    std::fprintf(stderr, "modemclk_pack: the packed image does not unpack to the original\n");
    return 70;
  }
  // The unpacker runs from a copy of itself and the packed image at the top
  // of the segment (below FF00h) and writes the image from 100h up; the two
  // must not meet. 256 bytes stand for the unpacker's own code.
  if (0x100 + image.size() + packed.size() + 256 > 0xFF00) {
    std::fprintf(stderr, "modemclk_pack: image and packed copy do not fit in one segment\n");
    return 70;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  std::ofstream inc(argv[3]);
  inc << "        .set    IMAGE_SIZE, " << image.size() << "\n";
  return out && inc ? 0 : 73;
}
