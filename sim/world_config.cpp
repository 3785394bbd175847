#include "sim/world_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <toml++/toml.h>

#include "sim/calendar.h"
#include "vpc/hex_text.h"
#include "vpc/trace.h"

namespace sim {

namespace {

struct OutcomeNameEntry {
  DialOutcome outcome;
  std::string_view name;
};
constexpr OutcomeNameEntry kOutcomeNames[] = {
    {DialOutcome::kConnect, "connect"},         {DialOutcome::kBusy, "busy"},
    {DialOutcome::kNoAnswer, "no_answer"},      {DialOutcome::kNoDialTone, "no_dial_tone"},
    {DialOutcome::kSilent, "silent"},
};

// Limits that keep every world finite: the service always hangs up, and no
// single burst or list can grow without bound.
constexpr double kCallLengthMax_s = 3600;
constexpr std::size_t kOutcomesMax = 100;
constexpr std::size_t kRawLinesMax = 1000;
constexpr std::size_t kRawLineBytesMax = 10000;
constexpr int kGarbageBytesMax = 100000;
constexpr double kClockErrorMax_s = 1e9;
constexpr int kZoneMax_min = 14 * 60;

// Reads one table of the file against the keys it may hold. Every message
// names the file, the line and the full key.
class Reader {
 public:
  using Field = std::function<bool(const toml::node&, const std::string& key)>;

  explicit Reader(std::string origin) : origin_(std::move(origin)) {}
  const std::string& error() const { return error_; }

  bool Fail(const toml::node& node, const std::string& key, const std::string& message) {
    std::ostringstream out;
    out << origin_;
    if (node.source().begin.line > 0) out << ":" << node.source().begin.line;
    // The key and the message may quote the file's own text, line ends
    // included: the message stays one line, control bytes written as \xNN.
    out << vpc::OneLineText(": " + key + ": " + message, /*keep_above_127=*/true);
    error_ = out.str();
    return false;
  }

  bool Table(const toml::table& table, const std::string& prefix, const std::map<std::string, Field>& fields) {
    for (auto&& [name, node] : table) {
      const std::string key = prefix.empty() ? std::string(name.str()) : prefix + "." + std::string(name.str());
      auto it = fields.find(std::string(name.str()));
      if (it == fields.end()) return Fail(node, key, "unknown key");
      if (!it->second(node, key)) return false;
    }
    return true;
  }

  Field Bool(bool& out) {
    return [this, &out](const toml::node& node, const std::string& key) {
      if (!node.is_boolean()) return Fail(node, key, "expected true or false");
      out = node.as_boolean()->get();
      return true;
    };
  }

  Field Int(int& out, std::int64_t lo, std::int64_t hi) {
    return [this, &out, lo, hi](const toml::node& node, const std::string& key) {
      if (!node.is_integer()) return Fail(node, key, "expected a whole number");
      const std::int64_t value = node.as_integer()->get();
      if (value < lo || value > hi)
        return Fail(node, key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
      out = static_cast<int>(value);
      return true;
    };
  }

  Field Real(double& out, double lo, double hi, bool lo_open = false) {
    return [this, &out, lo, hi, lo_open](const toml::node& node, const std::string& key) {
      double value;
      if (node.is_integer())
        value = static_cast<double>(node.as_integer()->get());
      else if (node.is_floating_point())
        value = node.as_floating_point()->get();
      else
        return Fail(node, key, "expected a number");
      if (!std::isfinite(value) || value < lo || value > hi || (lo_open && value == lo)) {
        std::ostringstream range;
        range << (lo_open ? "must be above " : "must be from ") << lo << (lo_open ? " and at most " : " to ") << hi;
        return Fail(node, key, range.str());
      }
      out = value;
      return true;
    };
  }

  Field Rate(double& out) { return Real(out, 0.0, 1.0); }

  bool String(const toml::node& node, const std::string& key, std::string& out) {
    if (!node.is_string()) return Fail(node, key, "expected a string");
    out = node.as_string()->get();
    return true;
  }

 private:
  std::string origin_;
  std::string error_;
};

bool ParseZone(std::string_view text, std::int32_t& offset_s) {
  // "+HH:MM" or "-HH:MM".
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return false;
  for (std::size_t i : {1u, 2u, 4u, 5u})
    if (text[i] < '0' || text[i] > '9') return false;
  const int hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
  if (minutes > 59 || hours * 60 + minutes > kZoneMax_min) return false;
  offset_s = (text[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

std::string FormatZone(std::int32_t offset_s) {
  const std::int32_t magnitude = offset_s < 0 ? -offset_s : offset_s;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_s < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  return buf;
}

bool ValidDut1(std::string_view text) {
  return text.size() == 3 && (text[0] == '+' || text[0] == '-') && text[1] == '.' && text[2] >= '0' && text[2] <= '9';
}

bool ReadWorld(const toml::table& root, Reader& r, WorldConfig& w) {
  auto section = [&r](const toml::node& node, const std::string& key, const std::map<std::string, Reader::Field>& fields) {
    if (!node.is_table()) return r.Fail(node, key, "expected a table");
    return r.Table(*node.as_table(), key, fields);
  };

  std::map<std::string, Reader::Field> modem = {
      {"echo", r.Bool(w.modem.echo)},
      {"verbose", r.Bool(w.modem.verbose)},
      {"quiet", r.Bool(w.modem.quiet)},
      {"x_level", r.Int(w.modem.x_level, 0, 4)},
      {"s7", r.Int(w.modem.s7_s, 0, 255)},
      {"no_dial_tone_text",
       [&r, &w](const toml::node& node, const std::string& key) {
         std::string text;
         if (!r.String(node, key, text)) return false;
         if (text != "NO DIAL TONE" && text != "NO DIALTONE")
           return r.Fail(node, key, "must be \"NO DIAL TONE\" or \"NO DIALTONE\"");
         w.modem.no_dial_tone_text = text;
         return true;
       }},
      {"lower_case", r.Bool(w.modem.lower_case)},
      {"silent", r.Bool(w.modem.silent)},
      {"dtr_hangup_result", r.Bool(w.modem.dtr_hangup_result)},
  };

  std::map<std::string, Reader::Field> exchange = {
      {"outcomes",
       [&r, &w](const toml::node& node, const std::string& key) {
         const toml::array* list = node.as_array();
         if (!list) return r.Fail(node, key, "expected a list of outcomes");
         if (list->empty() || list->size() > kOutcomesMax)
           return r.Fail(node, key, "must hold 1 to " + std::to_string(kOutcomesMax) + " outcomes");
         std::vector<DialOutcome> outcomes;
         for (const toml::node& item : *list) {
           std::string name;
           if (!r.String(item, key, name)) return false;
           DialOutcome outcome;
           if (!ParseOutcome(name, outcome))
             return r.Fail(item, key,
                           "unknown outcome \"" + name +
                               "\" (connect, busy, no_answer, no_dial_tone or silent)");
           outcomes.push_back(outcome);
         }
         w.exchange.outcomes = std::move(outcomes);
         return true;
       }},
      {"answer_s", r.Real(w.exchange.answer_s, 0, 255)},
      {"train_s", r.Real(w.exchange.train_s, 0, 60)},
      {"busy_s", r.Real(w.exchange.busy_s, 0, 60)},
  };

  std::map<std::string, Reader::Field> service = {
      {"call_length_s", r.Real(w.service.call_length_s, 0, kCallLengthMax_s, true)},
      {"header", r.Bool(w.service.header)},
      {"dut1",
       [&r, &w](const toml::node& node, const std::string& key) {
         std::string text;
         if (!r.String(node, key, text)) return false;
         if (!ValidDut1(text)) return r.Fail(node, key, "must be a sign, a point and a digit, like \"+.1\"");
         w.service.dut1 = text;
         return true;
       }},
      {"leap", r.Int(w.service.leap, 0, 2)},
      {"raw_lines",
       [&r, &w](const toml::node& node, const std::string& key) {
         const toml::array* list = node.as_array();
         if (!list) return r.Fail(node, key, "expected a list of strings");
         if (list->size() > kRawLinesMax)
           return r.Fail(node, key, "at most " + std::to_string(kRawLinesMax) + " lines");
         std::vector<std::string> lines;
         for (const toml::node& item : *list) {
           std::string line;
           if (!r.String(item, key, line)) return false;
           if (line.size() > kRawLineBytesMax)
             return r.Fail(item, key, "a line may hold at most " + std::to_string(kRawLineBytesMax) + " bytes");
           lines.push_back(std::move(line));
         }
         w.service.raw_lines = std::move(lines);
         return true;
       }},
      {"raw_repeat_last", r.Bool(w.service.raw_repeat_last)},
  };

  std::map<std::string, Reader::Field> clock = {
      {"utc_start",
       [&r, &w](const toml::node& node, const std::string& key) {
         if (const auto* stamp = node.as_date_time()) {
           const toml::date_time& dt = stamp->get();
           if (!dt.offset) return r.Fail(node, key, "needs a UTC offset, like 2024-03-10T06:59:50Z");
           // Nanoseconds since 1970 in 64 bits reach the years 1677 to 2262.
           if (dt.date.year < 1678 || dt.date.year > 2261)
             return r.Fail(node, key, "must lie between the years 1678 and 2261");
           const std::int64_t seconds =
               DaysFromCivil(dt.date.year, dt.date.month, dt.date.day) * kSecondsPerDay + dt.time.hour * 3600 +
               dt.time.minute * 60 + dt.time.second - dt.offset->minutes * 60;
           w.utc_start_ns = seconds * kNanosPerSecond + dt.time.nanosecond;
           return true;
         }
         std::string text;
         if (!node.is_string()) return r.Fail(node, key, "expected a time stamp like \"2024-03-10T06:59:50Z\"");
         text = node.as_string()->get();
         std::int64_t ns;
         if (!ParseUtcTimestamp(text, ns)) {
           // A year the world cannot hold is said as such, not as a bad form.
           const bool year_digits = text.size() >= 5 && text[4] == '-' &&
                                    text.substr(0, 4).find_first_not_of("0123456789") == std::string::npos;
           const int year = year_digits ? std::stoi(text.substr(0, 4)) : 0;
           if (year_digits && (year < 1678 || year > 2261))
             return r.Fail(node, key, "must lie between the years 1678 and 2261");
           return r.Fail(node, key, "\"" + text + "\" is not of the form YYYY-MM-DDTHH:MM:SS[.fff]Z");
         }
         w.utc_start_ns = ns;
         return true;
       }},
  };

  std::map<std::string, Reader::Field> pc = {
      {"zone",
       [&r, &w](const toml::node& node, const std::string& key) {
         std::string text;
         if (!r.String(node, key, text)) return false;
         if (!ParseZone(text, w.pc.zone_offset_s))
           return r.Fail(node, key, "\"" + text + "\" is not of the form +HH:MM or -HH:MM (at most 14:00)");
         return true;
       }},
      {"us_dst", r.Bool(w.pc.us_dst)},
      {"error_s", r.Real(w.pc.error_s, -kClockErrorMax_s, kClockErrorMax_s)},
  };

  FaultConfig& f = w.faults;
  std::map<std::string, Reader::Field> faults = {
      {"seed",
       [&r, &f](const toml::node& node, const std::string& key) {
         if (!node.is_integer()) return r.Fail(node, key, "expected a whole number");
         const std::int64_t value = node.as_integer()->get();
         if (value < 0) return r.Fail(node, key, "must not be negative");
         f.seed = static_cast<std::uint64_t>(value);
         return true;
       }},
      {"noise_rate", r.Rate(f.noise_rate)},
      {"lost_rate", r.Rate(f.lost_rate)},
      {"repeat_rate", r.Rate(f.repeat_rate)},
      {"xoff_rate", r.Rate(f.xoff_rate)},
      {"silent_rate", r.Rate(f.silent_rate)},
      {"lower_case_rate", r.Rate(f.lower_case_rate)},
      {"late_carrier_rate", r.Rate(f.late_carrier_rate)},
      {"late_carrier_s", r.Real(f.late_carrier_s, 0, 300)},
      {"dropped_carrier_rate", r.Rate(f.dropped_carrier_rate)},
      {"garbage_rate", r.Rate(f.garbage_rate)},
      {"garbage_min_bytes", r.Int(f.garbage_min_bytes, 1, kGarbageBytesMax)},
      {"garbage_max_bytes", r.Int(f.garbage_max_bytes, 1, kGarbageBytesMax)},
  };

  std::map<std::string, Reader::Field> top = {
      {"modem", [&](const toml::node& n, const std::string& k) { return section(n, k, modem); }},
      {"exchange", [&](const toml::node& n, const std::string& k) { return section(n, k, exchange); }},
      {"service", [&](const toml::node& n, const std::string& k) { return section(n, k, service); }},
      {"clock", [&](const toml::node& n, const std::string& k) { return section(n, k, clock); }},
      {"pc", [&](const toml::node& n, const std::string& k) { return section(n, k, pc); }},
      {"faults", [&](const toml::node& n, const std::string& k) { return section(n, k, faults); }},
  };
  if (!r.Table(root, "", top)) return false;
  if (w.utc_start_ns) {
    // The PC's clock is counted in nanoseconds like UTC: a clock error that
    // takes it, at the world's start, past what 64 bits hold would wrap it
    // round to another century. Only pc.error_s (up to about 32 years) can
    // do so; the zone and daylight time stay within the years' margin.
    const long double ns = kNanosPerSecond;
    const long double local = static_cast<long double>(*w.utc_start_ns) +
                              (static_cast<long double>(w.pc.zone_offset_s) + w.pc.error_s) * ns;
    const long double lo = static_cast<long double>(std::numeric_limits<std::int64_t>::min());
    const long double hi = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
    if (local < lo || local + 3600 * ns > hi) {
      const char* key = root.at_path("pc.error_s").node() ? "pc.error_s" : "clock.utc_start";
      const toml::node* node = root.at_path(key).node();
      return r.Fail(node ? *node : static_cast<const toml::node&>(root), key,
                    "puts the PC clock at clock.utc_start outside the years 1677-2262 the world can hold");
    }
  }
  if (f.garbage_min_bytes > f.garbage_max_bytes) {
    const toml::node* node = root.at_path("faults.garbage_min_bytes").node();
    return r.Fail(node ? *node : static_cast<const toml::node&>(root), "faults.garbage_min_bytes",
                  "must not exceed faults.garbage_max_bytes");
  }
  return true;
}

}  // namespace

std::string_view OutcomeName(DialOutcome outcome) {
  for (const auto& entry : kOutcomeNames)
    if (entry.outcome == outcome) return entry.name;
  return "?";
}

bool ParseOutcome(std::string_view name, DialOutcome& out) {
  for (const auto& entry : kOutcomeNames)
    if (entry.name == name) {
      out = entry.outcome;
      return true;
    }
  return false;
}

WorldConfig DefaultWorld() { return WorldConfig{}; }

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
constexpr int kMaxKeyParts = 16;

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

bool LoadWorldText(std::string_view text, const std::string& origin, WorldConfig& out, std::string& error) {
  if (const Unsafe unsafe = BadTableHeader(text); unsafe.line) {
    error = origin + ":" + std::to_string(unsafe.line) + ": " + unsafe.why;
    return false;
  }
  if (const std::size_t line = DeepKey(text)) {
    error = origin + ":" + std::to_string(line) + ": a key of more than " + std::to_string(kMaxKeyParts) +
            " dotted parts (no world setting is nested so deep)";
    return false;
  }
  if (const Unsafe unsafe = UnsafeOutsideStrings(text); unsafe.line) {
    error = origin + ":" + std::to_string(unsafe.line) + ": " + unsafe.why;
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, origin);
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    // The library quotes the file's own bytes, line ends included: the
    // message stays one line, control and non-ASCII bytes written as \xNN.
    message << origin << ":" << e.source().begin.line << ": " << vpc::OneLineText(e.description());
    error = message.str();
    return false;
  }
  WorldConfig world = out;
  Reader reader(origin);
  if (!ReadWorld(root, reader, world)) {
    error = reader.error();
    return false;
  }
  out = std::move(world);
  return true;
}

bool LoadWorldFile(const std::string& path, WorldConfig& out, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": cannot open the world file";
    return false;
  }
  std::string text;
  char buf[4096];
  std::size_t got;
  // A world file is a few lines; anything this large is not one.
  constexpr std::size_t kFileBytesMax = 16 * 1024 * 1024;
  while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) {
    text.append(buf, got);
    if (text.size() > kFileBytesMax) {
      std::fclose(file);
      error = path + ": too large for a world file";
      return false;
    }
  }
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error) {
    error = path + ": cannot read the world file";
    return false;
  }
  return LoadWorldText(text, path, out, error);
}

std::int64_t PcLocalNanos(const WorldConfig& world, std::int64_t utc_unix_ns) {
  const std::int64_t standard_ns = utc_unix_ns + std::int64_t{world.pc.zone_offset_s} * kNanosPerSecond;
  const bool daylight = world.pc.us_dst && UsDaylightAt(FloorDiv(standard_ns, kNanosPerSecond));
  return standard_ns + (daylight ? 3600 * kNanosPerSecond : 0) +
         std::llround(world.pc.error_s * static_cast<double>(kNanosPerSecond));
}

std::int64_t UtcFromPcLocal(const WorldConfig& world, std::int64_t local_ns) {
  const std::int64_t zone_ns = std::int64_t{world.pc.zone_offset_s} * kNanosPerSecond;
  const std::int64_t wall_ns = local_ns - std::llround(world.pc.error_s * static_cast<double>(kNanosPerSecond));
  if (world.pc.us_dst) {
    const std::int64_t standard_if_daylight = wall_ns - 3600 * kNanosPerSecond;
    if (UsDaylightAt(FloorDiv(standard_if_daylight, kNanosPerSecond))) return standard_if_daylight - zone_ns;
  }
  return wall_ns - zone_ns;
}

namespace {

// The world event's JSON, written by hand: an object is a map from key to
// value text, so its keys come out sorted, and every string goes through the
// trace's escape so the trace stays ASCII whatever bytes a world file holds.
using JsonObject = std::map<std::string, std::string>;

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

}  // namespace

std::string WorldConfigJson(const WorldConfig& w) {
  std::vector<std::string> outcomes;
  for (DialOutcome o : w.exchange.outcomes) outcomes.push_back(JsonText(OutcomeName(o)));
  std::vector<std::string> raw;
  for (const auto& line : w.service.raw_lines) raw.push_back(JsonText(line));
  const FaultConfig& f = w.faults;
  return JsonDump({
      {"modem", JsonDump({{"echo", JsonBool(w.modem.echo)},
                          {"verbose", JsonBool(w.modem.verbose)},
                          {"quiet", JsonBool(w.modem.quiet)},
                          {"x_level", std::to_string(w.modem.x_level)},
                          {"s7", std::to_string(w.modem.s7_s)},
                          {"no_dial_tone_text", JsonText(w.modem.no_dial_tone_text)},
                          {"lower_case", JsonBool(w.modem.lower_case)},
                          {"silent", JsonBool(w.modem.silent)},
                          {"dtr_hangup_result", JsonBool(w.modem.dtr_hangup_result)}})},
      {"exchange", JsonDump({{"outcomes", JsonList(outcomes)},
                             {"answer_s", JsonReal(w.exchange.answer_s)},
                             {"train_s", JsonReal(w.exchange.train_s)},
                             {"busy_s", JsonReal(w.exchange.busy_s)}})},
      {"service", JsonDump({{"call_length_s", JsonReal(w.service.call_length_s)},
                            {"header", JsonBool(w.service.header)},
                            {"dut1", JsonText(w.service.dut1)},
                            {"leap", std::to_string(w.service.leap)},
                            {"raw_lines", JsonList(raw)},
                            {"raw_repeat_last", JsonBool(w.service.raw_repeat_last)}})},
      {"clock", JsonDump({{"utc_start", w.utc_start_ns ? JsonText(FormatUtcTimestamp(*w.utc_start_ns)) : "null"}})},
      {"pc", JsonDump({{"zone", JsonText(FormatZone(w.pc.zone_offset_s))},
                       {"us_dst", JsonBool(w.pc.us_dst)},
                       {"error_s", JsonReal(w.pc.error_s)}})},
      {"faults", JsonDump({{"seed", std::to_string(f.seed)},
                           {"noise_rate", JsonReal(f.noise_rate)},
                           {"lost_rate", JsonReal(f.lost_rate)},
                           {"repeat_rate", JsonReal(f.repeat_rate)},
                           {"xoff_rate", JsonReal(f.xoff_rate)},
                           {"silent_rate", JsonReal(f.silent_rate)},
                           {"lower_case_rate", JsonReal(f.lower_case_rate)},
                           {"late_carrier_rate", JsonReal(f.late_carrier_rate)},
                           {"late_carrier_s", JsonReal(f.late_carrier_s)},
                           {"dropped_carrier_rate", JsonReal(f.dropped_carrier_rate)},
                           {"garbage_rate", JsonReal(f.garbage_rate)},
                           {"garbage_min_bytes", std::to_string(f.garbage_min_bytes)},
                           {"garbage_max_bytes", std::to_string(f.garbage_max_bytes)}})},
  });
}

}  // namespace sim
