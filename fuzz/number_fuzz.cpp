// Numeric text reading against a reading of the same rules written apart
// from it: the text is reduced to sign, digits, point and exponent (or a
// hexadecimal or octal pattern) and handed to the C library's conversion.
// Rounding half to even is checked against the processor's own rounding.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "app/number.h"
#include "fuzz/fuzz_support.h"

namespace {

bool PassedOver(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool LeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

struct Reference {
  long double value = 0;  // exact enough: a long double carries 64 bits
  bool pattern = false;
};

Reference Read(const std::string& text) {
  Reference r;
  std::size_t i = 0;
  while (i < text.size() && LeadingBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '&') {
    ++i;
    int base = 8;
    if (i < text.size() && Upper(text[i]) == 'H') {
      base = 16;
      ++i;
    } else if (i < text.size() && Upper(text[i]) == 'O') {
      ++i;
    } else if (!(i < text.size() && text[i] >= '0' && text[i] <= '7')) {
      return r;  // "&" and nothing a pattern can be: 0
    }
    r.pattern = true;
    for (; i < text.size(); ++i) {
      char c = Upper(text[i]);
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
      if (d >= base) break;
      r.value = r.value * base + d;
    }
    if (r.value >= 32768 && r.value <= 65535) r.value -= 65536;
    return r;
  }
  std::string canonical;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) canonical.push_back(text[i++]);
  bool point = false, digits = false;
  std::string exponent;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (PassedOver(c) && (digits || point || !canonical.empty())) continue;
    if (c >= '0' && c <= '9') {
      canonical.push_back(c);
      digits = true;
    } else if (c == '.' && !point) {
      canonical.push_back('.');
      point = true;
    } else if (Upper(c) == 'E' || Upper(c) == 'D') {
      ++i;
      while (i < text.size() && PassedOver(text[i])) ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent.push_back(text[i++]);
      for (; i < text.size(); ++i) {
        if (PassedOver(text[i])) continue;
        if (text[i] < '0' || text[i] > '9') break;
        // Leading zeros say nothing; beyond a few digits the exponent only
        // says "overflow" or "zero".
        bool leadingZero = text[i] == '0' && exponent.find_first_of("123456789") == std::string::npos;
        if (!leadingZero && exponent.size() < 9) exponent.push_back(text[i]);
      }
      break;
    } else {
      break;
    }
  }
  if (!digits) return r;
  if (!exponent.empty() && exponent != "+" && exponent != "-") canonical += "e" + exponent;
  r.value = std::strtold(canonical.c_str(), nullptr);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 400) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  bool ok = app::TryNumericTextValue(fuzz::View(text), value);
  Reference ref = Read(text);
  // Made only for a failure message.
  auto shown = [&] { return fuzz::Shown(text); };
  const long double kMax = DBL_MAX;
  const long double magnitude = std::fabs(ref.value);
  if (magnitude > kMax * (1 + 1e-12L)) {
    FUZZ_CHECK(!ok, "'%s' read as %.17g; it is too large", shown().c_str(), value);
  } else if (magnitude < kMax * (1 - 1e-12L)) {
    FUZZ_CHECK(ok, "'%s' refused as too large; it is %Lg", shown().c_str(), ref.value);
    if (ref.pattern && magnitude < 9007199254740992.0L) {
      FUZZ_CHECK(value == static_cast<double>(ref.value), "'%s' read as %.17g, not %.17Lg", shown().c_str(), value,
                 ref.value);
    } else if (magnitude > 1e-290L) {
      long double error = std::fabs(value - ref.value) / magnitude;
      FUZZ_CHECK(error < 1e-13L, "'%s' read as %.17g, not %.17Lg", shown().c_str(), value, ref.value);
    } else {
      FUZZ_CHECK(std::fabs(value) < 1e-280, "'%s' read as %.17g, not about 0", shown().c_str(), value);
    }
  }

  // Half to even, as the processor rounds by default.
  std::fesetround(FE_TONEAREST);
  double inputs[2] = {value, 0};
  if (size >= 8) __builtin_memcpy(&inputs[1], data, 8);
  for (double v : inputs) {
    if (!std::isfinite(v)) continue;
    double expected = std::nearbyint(v);
    double got = app::RoundHalfEven(v);
    FUZZ_CHECK(got == expected, "%.17g rounded to %.17g, not %.17g", v, got, expected);
  }
  return 0;
}
