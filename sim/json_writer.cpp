// JSON values written by hand (see json_writer.h).
#include "sim/json_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vpc/trace.h"

namespace sim {

std::string JsonText(std::string_view bytes) { return "\"" + vpc::Trace::Escape(bytes) + "\""; }
std::string JsonBool(bool value) { return value ? "true" : "false"; }

// The shortest decimal that reads back as the same double, with ".0" on a
// whole number, fixed-point from 1e-4 up to 1e15 and exponent form outside
// (the form the trace has always had).
std::string JsonReal(double value) {
  if (!std::isfinite(value)) return "null";
  char digits[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*e", precision - 1, value);
    if (std::strtod(digits, nullptr) == value) break;
  }
  // digits: [-]d[.ddd]e[+-]xx
  std::string text = digits;
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const std::size_t e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string mantissa = text.substr(0, e);
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  const int count = static_cast<int>(mantissa.size());
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point >= count && point <= 15) {
    out = mantissa + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else if (point > 0 && point <= 15) {
    out = mantissa.substr(0, static_cast<std::size_t>(point)) + "." + mantissa.substr(static_cast<std::size_t>(point));
  } else if (point > -4 && point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  } else {
    out = mantissa.substr(0, 1);
    if (count > 1) out += "." + mantissa.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    out += exp;
  }
  return negative ? "-" + out : out;
}

std::string JsonDump(const JsonObject& object) {
  std::string out = "{";
  for (const auto& [key, value] : object) {
    if (out.size() > 1) out += ",";
    out += JsonText(key) + ":" + value;
  }
  return out + "}";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ",";
    out += item;
  }
  return out + "]";
}

}  // namespace sim
