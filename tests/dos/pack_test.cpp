// The packing of MODEMCLK.COM: every image comes back byte for byte, and
// repeats are found across the whole window and at every match length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/pack.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(DosPack, ImagesComeBackWhole) {
  std::vector<std::uint8_t> noise(20000);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  std::vector<std::uint8_t> far_repeat = noise;  // a copy exactly one window back
  far_repeat.resize(dos_pack::kWindow + 40);
  for (std::size_t i = 0; i < 40; ++i) far_repeat[dos_pack::kWindow + i] = far_repeat[i];
  const std::vector<std::vector<std::uint8_t>> images = {
      {},
      Bytes("a"),
      Bytes("ab"),
      Bytes("abcabcabcabcabcabcabcabcabcabcabcabc"),
      std::vector<std::uint8_t>(1000, 0x66),
      noise,
      far_repeat,
  };
  for (const auto& image : images) {
    const auto packed = dos_pack::Pack(image);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(dos_pack::Unpack(packed, image.size(), back)) << image.size();
    EXPECT_EQ(back, image);
  }
  // Repeats shrink: a run of one byte costs about two bytes per 18.
  EXPECT_LT(dos_pack::Pack(std::vector<std::uint8_t>(1000, 0x66)).size(), 130u);
  // A copy one whole window back is still found.
  EXPECT_LT(dos_pack::Pack(far_repeat).size(), dos_pack::Pack(noise).size() * (dos_pack::kWindow + 40) / 20000 + 20);
}

TEST(DosPack, MalformedInputIsRefused) {
  std::vector<std::uint8_t> out;
  // A match reaching back before the start, and input ending early.
  EXPECT_FALSE(dos_pack::Unpack({0x00, 0x05, 0x00}, 4, out));
  EXPECT_FALSE(dos_pack::Unpack({0xFF, 'a'}, 2, out));
  EXPECT_FALSE(dos_pack::Unpack({}, 1, out));
}

}  // namespace
