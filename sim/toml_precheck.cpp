// The pre-check of a world file's text (see toml_precheck.h).
#include "sim/toml_precheck.h"

#include <functional>

namespace sim {

namespace {

// A place in a world file the TOML library must not be shown, and why.
struct Unsafe {
  std::size_t line = 0;  // 0: none
  const char* why = "";
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the TOML library ends a bare value: a blank, a line end, "]", "}",
// "," or "#".
bool EndsValue(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ']' || c == '}' ||
         c == ',' || c == '#';
}

// Why the bare value that starts with the digit at t[at] leads the TOML
// library's value reader into reading what it never checked, or null. Both
// shapes are no valid value, so nothing good is refused:
// - a date with a "T" and no digit after it: the library takes it for a
//   date and time and reads an hour without looking for a digit;
// - a value, one blank, one digit and the value's end: the library reads on
//   past the digit, as in "1979-05-27 07:32:00", without looking.
const char* MisreadValue(std::string_view t, std::size_t at) {
  const std::string_view v = t.substr(at);
  bool date = v.size() >= 11;
  for (std::size_t k = 0; date && k < 10; ++k) date = (k == 4 || k == 7) ? v[k] == '-' : IsDigit(v[k]);
  if (date && (v[10] == 'T' || v[10] == 't') && (v.size() == 11 || !IsDigit(v[11])))
    return "a date and time with no hour after its T";
  std::size_t end = 0;
  while (end < v.size() && !EndsValue(v[end])) ++end;
  if (end + 2 < v.size() && v[end] == ' ' && IsDigit(v[end + 1]) && EndsValue(v[end + 2]))
    return "a value followed by a blank and a lone digit";
  return nullptr;
}

// The first place outside strings and comments that the TOML library's
// reader of bare keys and values is not safe on:
// - a byte above 127, on which it misbehaves;
// - a bare value MisreadValue refuses;
// - a "}" where a list expects a value, which it reads as a value.
// A quote opens a string only where the library reads one: not inside a
// bare word, which in a value runs up to a blank, "]", "}", "," or "#" (so
// 20x'''[''' is one word, quotes and all), and in a key also up to "=" or
// "." (so a.'b'='c' holds two strings).
Unsafe UnsafeOutsideStrings(std::string_view t) {
  constexpr const char* kNonAscii = "a byte above 127 outside a string (keys are ASCII)";
  enum { kPlain, kBasic, kLiteral, kMultiBasic, kMultiLiteral, kComment } state = kPlain;
  std::size_t line = 1;
  std::string open;    // arrays and inline tables of values still open, innermost last
  bool word = false;   // inside a bare word
  bool value = false;  // past a key's "=" (or inside an array)
  bool skipping = false;  // blanks after a line-ending backslash
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '\n') {
      ++line;
      if (state == kComment || state == kBasic || state == kLiteral) state = kPlain;
      word = false;
      value = !open.empty() && open.back() == '[';
      continue;
    }
    switch (state) {
      case kPlain:
        if (c >= 0x80) return {line, kNonAscii};
        if (c == '#') {
          state = kComment;
        } else if (c == ' ' || c == '\t' || c == '\r') {
          word = false;
        } else if ((c == '"' || c == '\'') && !word) {
          if (t.substr(i, 3) == "\"\"\"") {
            state = kMultiBasic;
            i += 2;
          } else if (t.substr(i, 3) == "'''") {
            state = kMultiLiteral;
            i += 2;
          } else {
            state = c == '"' ? kBasic : kLiteral;
          }
          word = true;  // a quote straight after the string is no string
        } else if (!value) {
          if (c == '=') value = true;
          word = !(c == '=' || c == '.' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',');
        } else if (c == ']' || c == '}' || c == ',' || ((c == '[' || c == '{') && !word)) {
          word = false;
          if (c == '[' || c == '{') {
            open.push_back(static_cast<char>(c));
            value = c == '[';
          } else if (c == ',') {
            value = open.empty() || open.back() == '[';
          } else if (!open.empty()) {
            if (c == '}' && open.back() == '[') return {line, "a '}' where a list expects a value"};
            open.pop_back();
          }
        } else {
          if (!word && IsDigit(static_cast<char>(c)))
            if (const char* why = MisreadValue(t, i)) return {line, why};
          word = true;
        }
        break;
      case kBasic:
        if (c == '\\' && i + 1 < t.size() && t[i + 1] != '\n') ++i;
        else if (c == '"') state = kPlain;
        break;
      case kLiteral:
        if (c == '\'') state = kPlain;
        break;
      case kMultiBasic:
        // The library asks whether the byte after a backslash, and the
        // first after the blanks a line-ending backslash skips, is a blank:
        // on a byte above 127 that question is undefined behaviour there.
        if (skipping) {
          if (c == ' ' || c == '\t' || c == '\r') break;
          skipping = false;
          if (c >= 0x80) return {line, kNonAscii};
        }
        if (c == '\\' && i + 1 < t.size()) {
          const auto next = static_cast<unsigned char>(t[i + 1]);
          if (next >= 0x80) return {line, kNonAscii};
          if (next == ' ' || next == '\t' || next == '\r' || next == '\n')
            skipping = true;
          else
            ++i;
        } else if (t.substr(i, 3) == "\"\"\"") {
          state = kPlain;
          i += 2;
        }
        break;
      case kMultiLiteral:
        if (t.substr(i, 3) == "'''") {
          state = kPlain;
          i += 2;
        }
        break;
      case kComment:
        break;
    }
  }
  return {};
}

bool IsBareKeyByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Why a table header line is not "[name]" or "[[name]]" with a name of bare
// or quoted keys joined by dots that the TOML library's key reader is safe
// on, or null. It reads the first key without checking for one.
const char* HeaderFault(std::string_view l) {
  constexpr const char* kBadByte = "a table name holds a byte no key can";
  const std::size_t hash = l.find('#');
  if (hash != std::string_view::npos && l.substr(0, hash).find_first_of("\"'") == std::string_view::npos)
    l = l.substr(0, hash);
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
  while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
  const std::size_t brackets = l.starts_with("[[") ? 2 : 1;
  if (l.size() < 2 * brackets + 1 || l.substr(l.size() - brackets).find_first_not_of(']') != std::string_view::npos)
    return kBadByte;
  std::string_view name = l.substr(brackets, l.size() - 2 * brackets);
  const std::size_t first = name.find_first_not_of(" \t");
  if (first != std::string_view::npos && name[first] == '.') return "a table name starts with a dot";
  bool any = false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    if (c == '"' || c == '\'') {
      const std::size_t close = name.find(static_cast<char>(c), k + 1);
      if (close == std::string_view::npos) return kBadByte;
      k = close;
      any = true;
    } else if (IsBareKeyByte(c)) {
      any = true;
    } else if (c != '.' && c != ' ' && c != '\t') {
      return kBadByte;
    }
  }
  return any ? nullptr : kBadByte;
}

// The number of the first line `bad` flags, or 0. `bad` is given each line
// and whether it is a table header: a "[" first, outside an array value that
// runs over several lines (the walk keeps count of its open brackets,
// outside strings and comments).
// A line that starts inside a multi-line string is no header either, and
// brackets inside such a string open nothing.
template <typename Bad>
std::size_t FirstBadLine(std::string_view t, Bad bad) {
  std::size_t line = 0;
  int depth = 0;        // brackets of array values still open
  char multi = 0;       // the quote of the multi-line string still open, or 0
  std::size_t start = 0;
  while (start <= t.size()) {
    ++line;
    std::size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view l = t.substr(start, end - start);
    const std::size_t first = l.find_first_not_of(" \t");
    const bool header = multi == 0 && depth == 0 && first != std::string_view::npos && l[first] == '[';
    if (bad(l, header)) return line;
    if (!header) {
      char quote = 0;
      for (std::size_t i = 0; i < l.size(); ++i) {
        const char ch = l[i];
        const std::string_view triple = ch == '"' ? "\"\"\"" : "'''";
        if (multi) {
          if (multi == '"' && ch == '\\') {
            ++i;
          } else if (ch == multi && l.substr(i, 3) == triple) {
            multi = 0;
            i += 2;
          }
        } else if (quote) {
          if (quote == '"' && ch == '\\') ++i;
          else if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
          if (l.substr(i, 3) == triple) {
            multi = ch;
            i += 2;
          } else {
            quote = ch;
          }
        } else if (ch == '#') {
          break;
        } else if (ch == '[') {
          ++depth;
        } else if (ch == ']' && depth > 0) {
          --depth;
        }
      }
    }
    start = end + 1;
  }
  return 0;
}

// The first table header the TOML library's key reader is not safe on (a
// byte no key can hold, a dot first, or no closing bracket).
Unsafe BadTableHeader(std::string_view t) {
  const char* why = nullptr;
  const std::size_t line =
      FirstBadLine(t, [&why](std::string_view l, bool header) { return header && (why = HeaderFault(l)); });
  return {line, why ? why : ""};
}

// No key of a world has more than a few parts ("faults.noise_rate"); the
// TOML library reads a dotted key by recursion, so a key of thousands of
// parts would exhaust the stack. Well above anything meaningful.

// The line of the first key, or table name, of more than kMaxKeyParts parts,
// or 0. Dots are counted outside quotes, in a table header or in a key: from
// the start of a line outside any array or inline table, from a "{" and from
// a "," directly inside an inline table, up to its "=" (so keys inside
// inline tables count too, however deep in arrays they stand). A line that
// ends before its key's "=" is counted as a key as well: the library reads
// the whole key before it finds the "=" missing.
std::size_t DeepKey(std::string_view t) {
  std::string open;  // arrays and inline tables still open, innermost last
  return FirstBadLine(t, [&open](std::string_view l, bool header) {
    int dots = 0;
    char quote = 0;
    // In a key (or a table name) now, rather than in a value.
    bool key = header || open.empty() || open.back() == '{';
    for (std::size_t i = 0; i < l.size(); ++i) {
      const char ch = l[i];
      if (quote) {
        if (quote == '"' && ch == '\\')
          ++i;
        else if (ch == quote)
          quote = 0;
        continue;
      }
      if (ch == '"' || ch == '\'') {
        quote = ch;
        continue;
      }
      if (ch == '#') break;
      if (header) {
        if (ch == '.') ++dots;
        continue;
      }
      if (key) {
        if (ch == '.') {
          ++dots;
        } else if (ch == '=') {
          if (dots + 1 > kMaxKeyParts) return true;
          key = false;
          dots = 0;
        } else if (ch == '}' && !open.empty()) {
          open.pop_back();  // "{}"
          key = false;
          dots = 0;
        }
        continue;
      }
      if (ch == '[' || ch == '{') {
        open.push_back(ch);
        key = ch == '{';
        dots = 0;
      } else if ((ch == ']' || ch == '}') && !open.empty()) {
        open.pop_back();
      } else if (ch == ',') {
        key = !open.empty() && open.back() == '{';
        dots = 0;
      }
    }
    return dots + 1 > kMaxKeyParts;
  });
}

}  // namespace

TomlFault PrecheckToml(std::string_view text) {
  if (const Unsafe unsafe = BadTableHeader(text); unsafe.line) return {unsafe.line, unsafe.why};
  if (const std::size_t line = DeepKey(text))
    return {line, "a key of more than " + std::to_string(kMaxKeyParts) +
                      " dotted parts (no world setting is nested so deep)"};
  if (const Unsafe unsafe = UnsafeOutsideStrings(text); unsafe.line) return {unsafe.line, unsafe.why};
  return {};
}

}  // namespace sim
