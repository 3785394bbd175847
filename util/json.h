// The one JSON writer of the host side: the trace's event lines
// (docs/trace.md), the world's settings and seeds in its first event, and
// anything else written as JSON. Outside scripts compare these texts byte
// for byte, so a string, a number or an object is written one way wherever
// it appears.
//
// A string holds any bytes: '"', '\\', LF, CR and TAB are escaped as usual,
// and every other byte below 0x20, 0x7F and above as \u00XX, one escape per
// byte (the escape names the byte, not a character), so that the text stays
// plain ASCII whatever a world file or a line brought.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// `bytes` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view bytes);
std::string JsonString(std::string_view bytes);
std::string JsonBool(bool value);
// The shortest decimal that reads back as the same double, with ".0" on a
// whole number, fixed-point from 1e-4 up to 1e15 and exponent form outside
// ("1e-05", "1.5e+20"); null for an infinity or NaN.
void AppendJsonReal(std::string& out, double value);
std::string JsonReal(double value);

// An object written member by member in the order the members come. A
// default one costs no more than an empty string, so that a trace record
// that is off stays free.
class JsonObject {
 public:
  JsonObject& Int(std::string_view key, std::int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Str(std::string_view key, std::string_view bytes);
  JsonObject& Real(std::string_view key, double value);
  // A value already written as JSON (an object, an array, a number).
  JsonObject& Raw(std::string_view key, std::string_view json);
  // Ends the object and gives its text, which the caller may add to (a line
  // end) or take; nothing more is written to it.
  std::string& Close();

 private:
  void Key(std::string_view key);
  std::string text_;
};

// An object from values already written as JSON, its members in the order
// of their keys (the world's settings are written so).
std::string JsonSortedObject(const std::map<std::string, std::string>& members);
// An array of values already written as JSON.
std::string JsonArray(const std::vector<std::string>& values);

}  // namespace util
