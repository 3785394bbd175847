/*
 * Builds JSON text by appending straight to a std::string, with no tree in between. The Append
 * functions do the escaping and number formatting; JsonString and JsonReal run them on a fresh
 * string, and JsonObject runs them after Key has written the separator and name. Raw,
 * JsonSortedObject and JsonArray paste values in unchecked, so callers must pass finished JSON. An
 * object's text is complete only after Close.
 */
#include "util/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace util {

void AppendJsonString(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  out += '"';
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string JsonString(std::string_view bytes) {
  std::string out;
  AppendJsonString(out, bytes);
  return out;
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

void AppendJsonReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[40];
  // Tries 1 to 17 significant digits and stops at the first that reads back equal: 0.1 stops at
  // one. Seventeen are enough for any double, so the last try needs no fallback.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*e", precision - 1, value);
    if (std::strtod(digits, nullptr) == value) break;
  }
  // digits: [-]d[.ddd]e[+-]xx
  std::string_view text = digits;
  if (text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  const int exponent = std::atoi(text.data() + e + 1);
  std::string mantissa(text.substr(0, e));
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  const int count = static_cast<int>(mantissa.size());
  const int point = exponent + 1;  // digits before the decimal point
  // 1500 comes as 1.5e+03: mantissa "15", point 4, so two zeros are added for "1500.0". Zero gives
  // "0.0".
  if (point >= count && point <= 15) {
    out += mantissa + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else if (point > 0 && point <= 15) {
    out += mantissa.substr(0, static_cast<std::size_t>(point)) + "." + mantissa.substr(static_cast<std::size_t>(point));
  } else if (point > -4 && point <= 0) {
    // 0.00012 has point -3, so three zeros go before "12".
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  } else {
    out += mantissa.substr(0, 1);
    if (count > 1) out += "." + mantissa.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    out += exp;
  }
}

std::string JsonReal(double value) {
  std::string out;
  AppendJsonReal(out, value);
  return out;
}

void JsonObject::Key(std::string_view key) {
  // Empty text means no member yet, so the first key opens the object. Repeated keys are not
  // detected.
  text_ += text_.empty() ? '{' : ',';
  AppendJsonString(text_, key);
  text_ += ':';
}

JsonObject& JsonObject::Int(std::string_view key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Str(std::string_view key, std::string_view bytes) {
  Key(key);
  AppendJsonString(text_, bytes);
  return *this;
}

JsonObject& JsonObject::Real(std::string_view key, double value) {
  Key(key);
  AppendJsonReal(text_, value);
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

std::string& JsonObject::Close() {
  // Without any member Key never wrote the opening brace; this makes the result "{}".
  if (text_.empty()) text_ += '{';
  text_ += '}';
  return text_;
}

std::string JsonSortedObject(const std::map<std::string, std::string>& members) {
  JsonObject object;
  for (const auto& [key, value] : members) object.Raw(key, value);
  // Close returns a reference into the local object, so the move takes its text without a copy.
  return std::move(object.Close());
}

std::string JsonArray(const std::vector<std::string>& values) {
  std::string out = "[";
  for (const auto& value : values) {
    if (out.size() > 1) out += ',';
    out += value;
  }
  return out + "]";
}

}  // namespace util
