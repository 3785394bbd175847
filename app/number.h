// The program's numeric text reading: a text to a double, as the settings
// file's numbers, the weekday gate and the time code's daylight-saving field
// all read them (the same rules everywhere), and the rounding that turns the
// result into a whole number.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

// Where a number too large for a double stops the program (reported in the
// settings reader's range, where this reading is first used).
constexpr std::uint16_t kWhereNumberTooLarge = 0x0204;

// Streaming form of the numeric text reading: bytes are fed one at a time,
// so a number that runs on over many lines needs no buffer of its own.
struct NumberScanner {
  std::uint8_t state;
  bool negative;
  bool exponentNegative;
  bool overflow;
  bool pattern;               // &H or &O form: a whole number bit pattern
  double mantissa;            // the significant digits as a whole number
  std::int32_t scale;         // power of ten the mantissa is to be taken by
  std::int32_t exponent;      // the written exponent, clamped
};

void StartNumber(NumberScanner& scanner);
void FeedNumber(NumberScanner& scanner, std::uint8_t byte);
// The number read so far; false when it is too large for a double.
bool NumberResult(const NumberScanner& scanner, double& value);

// A text to a number: &H hexadecimal, &O or & octal, or a decimal number
// with sign, point and exponent (E or D); 0 when the text does not begin
// with a number. False when the number is too large for a double.
bool TryNumericTextValue(core::TextView text, double& value);
// The same, stopping the program with "Overflow" on a number too large.
double NumericTextValue(core::TextView text);

// The whole number nearest to `value`, a half going to the even neighbour.
double RoundHalfEven(double value);

}  // namespace app
