/*
 * Formats texts, received bytes and whole numbers and hands them to platform::ConsoleWrite,
 * keeping nothing between calls. Literals are wrapped as views first, and a line's CR LF goes out
 * as a separate write after its text.
 */
#include "app/console.h"

#include "platform/platform.h"

namespace app {

void Print(core::TextView text) { platform::ConsoleWrite(text.bytes, text.length); }
void Print(const char* literal) { Print(core::Literal(literal)); }

void PrintLineEnd() {
  static const std::uint8_t kCrLf[2] = {13, 10};
  platform::ConsoleWrite(kCrLf, 2);
}

void PrintLine(core::TextView text) {
  Print(text);
  PrintLineEnd();
}
void PrintLine(const char* literal) { PrintLine(core::Literal(literal)); }

void PrintReceivedLine(core::TextView text) {
  std::uint8_t shown[64];
  std::uint16_t n = 0;
  for (std::uint16_t i = 0; i < text.length; ++i) {
    const std::uint8_t c = text.bytes[i];
    shown[n++] = (c < 32 && c != 13 && c != 10) ? static_cast<std::uint8_t>('.') : c;
    // Writing out each full buffer lets a text of any length through: 130 bytes go as 64, 64 and
    // 2.
    if (n == sizeof shown) {
      platform::ConsoleWrite(shown, n);
      n = 0;
    }
  }
  if (n != 0) platform::ConsoleWrite(shown, n);
  PrintLineEnd();
}

void PrintNumber(std::int32_t value) {
  std::uint8_t buf[16];
  std::uint16_t n = 0;
  buf[n++] = value < 0 ? '-' : ' ';
  // Work in unsigned so the most negative value prints correctly.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::uint8_t digits[10];
  std::uint16_t d = 0;
  // Digits come lowest first, so the copy below reverses them. Testing at the end gives 0 its one
  // digit.
  do {
    digits[d++] = static_cast<std::uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (d > 0) buf[n++] = digits[--d];
  buf[n++] = ' ';
  platform::ConsoleWrite(buf, n);
}

}  // namespace app
