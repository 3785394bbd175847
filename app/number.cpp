// The program's numeric text reading (see number.h).
#include "app/number.h"

#include <limits>

#include "app/driver.h"
#include "platform/core.h"

namespace app {

namespace {

constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kBlank = 32;

enum ScanState : std::uint8_t {
  kScanStart,         // leading blanks, tabs and line feeds
  kScanAmpersand,     // after "&"
  kScanHex,
  kScanOctal,
  kScanWhole,         // after a sign or in the whole digits
  kScanFraction,      // after the point
  kScanExponentMark,  // after E or D
  kScanExponentSign,
  kScanExponentDigits,
  kScanDone,
};

// Digits beyond this are not kept in the mantissa (only their place value
// counts), so that mantissa * 10 + digit stays an exact double.
constexpr double kMantissaLimit = 1e15;
// Exponents are clamped here; anything this large is overflow or zero anyway.
constexpr std::int32_t kExponentClamp = 100000;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(std::uint8_t c) { return c >= '0' && c <= '7'; }
int HexDigitValue(std::uint8_t c) {
  if (IsDigit(c)) return c - '0';
  std::uint8_t u = core::UpperByte(c);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}
// Inside a decimal number these are passed over, so "1 2" reads as 12.
bool IsPassedOver(std::uint8_t c) {
  return c == kBlank || c == kTab || c == kLineFeed || c == kCarriageReturn;
}

void AddDecimalDigit(NumberScanner& s, std::uint8_t c, bool afterPoint) {
  if (s.mantissa < kMantissaLimit) {
    s.mantissa = s.mantissa * 10 + (c - '0');
    if (afterPoint) --s.scale;
  } else if (!afterPoint) {
    ++s.scale;
  }
}

void AddBaseDigit(NumberScanner& s, int digit, int base) {
  s.mantissa = s.mantissa * base + digit;
  if (s.mantissa > std::numeric_limits<double>::max()) s.overflow = true;
}

double PowerOfTen(std::int32_t n) {
  double result = 1;
  double factor = 10;
  while (n > 0) {
    if (n & 1) result *= factor;
    factor *= factor;
    n >>= 1;
  }
  return result;
}

}  // namespace

void StartNumber(NumberScanner& s) {
  s = NumberScanner{};
  s.state = kScanStart;
}

void FeedNumber(NumberScanner& s, std::uint8_t c) {
  switch (s.state) {
    case kScanStart:
      if (c == kBlank || c == kTab || c == kLineFeed) return;
      if (c == '&') {
        s.state = kScanAmpersand;
      } else if (c == '+' || c == '-') {
        s.negative = (c == '-');
        s.state = kScanWhole;
      } else if (IsDigit(c)) {
        AddDecimalDigit(s, c, false);
        s.state = kScanWhole;
      } else if (c == '.') {
        s.state = kScanFraction;
      } else {
        s.state = kScanDone;
      }
      return;
    case kScanAmpersand:
      if (core::UpperByte(c) == 'H') {
        s.pattern = true;
        s.state = kScanHex;
      } else if (core::UpperByte(c) == 'O') {
        s.pattern = true;
        s.state = kScanOctal;
      } else if (IsOctalDigit(c)) {
        s.pattern = true;
        AddBaseDigit(s, c - '0', 8);
        s.state = kScanOctal;
      } else {
        s.state = kScanDone;
      }
      return;
    case kScanHex:
      if (HexDigitValue(c) >= 0) {
        AddBaseDigit(s, HexDigitValue(c), 16);
      } else {
        s.state = kScanDone;
      }
      return;
    case kScanOctal:
      if (IsOctalDigit(c)) {
        AddBaseDigit(s, c - '0', 8);
      } else {
        s.state = kScanDone;
      }
      return;
    case kScanWhole:
    case kScanFraction:
      if (IsPassedOver(c)) return;
      if (IsDigit(c)) {
        AddDecimalDigit(s, c, s.state == kScanFraction);
      } else if (c == '.' && s.state == kScanWhole) {
        s.state = kScanFraction;
      } else if (core::UpperByte(c) == 'E' || core::UpperByte(c) == 'D') {
        s.state = kScanExponentMark;
      } else {
        s.state = kScanDone;
      }
      return;
    case kScanExponentMark:
      if (IsPassedOver(c)) return;
      if (c == '+' || c == '-') {
        s.exponentNegative = (c == '-');
        s.state = kScanExponentSign;
        return;
      }
      [[fallthrough]];
    case kScanExponentSign:
    case kScanExponentDigits:
      if (IsPassedOver(c)) return;
      if (IsDigit(c)) {
        if (s.exponent < kExponentClamp) s.exponent = s.exponent * 10 + (c - '0');
        s.state = kScanExponentDigits;
      } else {
        s.state = kScanDone;
      }
      return;
    default:
      return;
  }
}

namespace {

// Hexadecimal and octal numbers are whole numbers written as bit patterns.
// As in the BASIC dialects whose settings files this program reads, a
// pattern of at most 16 bits is a 16-bit integer: &HFFFF is -1 and &H8000 is
// -32768, so a 16-bit field can be given any of its values in hexadecimal.
// A larger value stays as it is (&H10000 is 65536) and overflows a 16-bit
// field; a 32-bit field therefore takes &HFFFF as -1 as well.
double PatternValue(double pattern) {
  if (pattern >= 32768 && pattern <= 65535) return pattern - 65536;
  return pattern;
}

bool DecimalValue(const NumberScanner& s, double& value) {
  value = 0;
  if (s.mantissa == 0) return true;
  std::int32_t power = s.scale + (s.exponentNegative ? -s.exponent : s.exponent);
  // 10^308 is the largest power of ten a double holds; the mantissa adds
  // at most 16 places, so beyond these bounds the answer is certain.
  if (power > 330) return false;
  if (power < -360) return true;
  double magnitude = s.mantissa;
  if (power > 0) {
    magnitude *= PowerOfTen(power);
  } else {
    // Dividing by an exact power of ten (up to 10^22) rounds once, so
    // 1.5 and 2.5 come out exactly.
    std::int32_t down = -power;
    while (down > 22) {
      magnitude /= PowerOfTen(22);
      down -= 22;
    }
    magnitude /= PowerOfTen(down);
  }
  if (magnitude > std::numeric_limits<double>::max()) return false;
  value = s.negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

bool NumberResult(const NumberScanner& s, double& value) {
  value = 0;
  if (s.overflow) return false;
  if (s.pattern) {
    value = PatternValue(s.mantissa);
    return true;
  }
  return DecimalValue(s, value);
}

bool TryNumericTextValue(core::TextView text, double& value) {
  NumberScanner scanner;
  StartNumber(scanner);
  for (std::uint16_t i = 0; i < text.length && scanner.state != kScanDone; ++i)
    FeedNumber(scanner, text.bytes[i]);
  return NumberResult(scanner, value);
}

double NumericTextValue(core::TextView text) {
  double value = 0;
  if (!TryNumericTextValue(text, value)) FatalStop(error_text::kOverflow, kWhereNumberTooLarge);
  return value;
}

double RoundHalfEven(double value) {
  // From 2^52 on every double is a whole number already.
  constexpr double kAllWhole = 4503599627370496.0;
  if (!(value < kAllWhole && value > -kAllWhole)) return value;
  bool negative = value < 0;
  double magnitude = negative ? -value : value;
  double whole = static_cast<double>(static_cast<std::int64_t>(magnitude));
  double fraction = magnitude - whole;  // exact: both lie within 2^52
  if (fraction > 0.5 || (fraction == 0.5 && (static_cast<std::int64_t>(whole) & 1) != 0)) whole += 1;
  return negative ? -whole : whole;
}

}  // namespace app
