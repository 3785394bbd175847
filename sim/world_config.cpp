// The world's schema: every key a world file may hold, its type and range,
// read over the defaults; and the world written back as one JSON object for
// the trace. The text is checked (toml_precheck.h) before the TOML library
// sees it.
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
#include "sim/toml_precheck.h"
#include "sim/world_zone.h"
#include "util/json.h"
#include "util/one_line_text.h"

namespace sim {

namespace {

// One row ties an outcome to its spelling, and both OutcomeName and ParseOutcome search the same
// rows. An outcome added to the enum without a row here would print as "?" and could not be named
// in a world file.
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
// About 31.7 years either way. A value within this limit can still push the PC clock out of range
// when utc_start is near its own limit, so ReadWorld checks the two together at the end.
constexpr double kClockErrorMax_s = 1e9;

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
    out << util::OneLineText(": " + key + ": " + message, /*keep_above_127=*/true);
    error_ = out.str();
    return false;
  }

  // Walks the keys present in the file, not the ones in `fields`, so a setting the file leaves out
  // is never touched. It stops at the first fault; toml++ keeps a table's keys sorted, so that is
  // the first by name and not necessarily the first by line.
  bool Table(const toml::table& table, const std::string& prefix, const std::map<std::string, Field>& fields) {
    for (auto&& [name, node] : table) {
      // The top table has an empty prefix, so its keys stand alone ("modem"); the tables below it
      // get the joined form ("modem.s7").
      const std::string key = prefix.empty() ? std::string(name.str()) : prefix + "." + std::string(name.str());
      auto it = fields.find(std::string(name.str()));
      if (it == fields.end()) return Fail(node, key, "unknown key");
      if (!it->second(node, key)) return false;
    }
    return true;
  }

  // Like the other field makers, this only builds the check; nothing is read until Table calls it.
  // The closure holds `this` and a reference to `out`, so the Reader and the setting must both
  // outlive the map the field is put in.
  Field Bool(bool& out) {
    return [this, &out](const toml::node& node, const std::string& key) {
      if (!node.is_boolean()) return Fail(node, key, "expected true or false");
      out = node.as_boolean()->get();
      return true;
    };
  }

  // The range is tested on the full 64-bit value before it is narrowed, so `lo` and `hi` must
  // themselves fit an int for the cast below to keep the value.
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

  // Takes whole numbers too, so 2 and 2.0 mean the same. With `lo_open` the lower limit itself is
  // refused: a call_length_s of 0 fails with "must be above 0 and at most 3600".
  Field Real(double& out, double lo, double hi, bool lo_open = false) {
    return [this, &out, lo, hi, lo_open](const toml::node& node, const std::string& key) {
      double value;
      if (node.is_integer())
        value = static_cast<double>(node.as_integer()->get());
      else if (node.is_floating_point())
        value = node.as_floating_point()->get();
      else
        return Fail(node, key, "expected a number");
      // TOML can spell inf and nan. A nan compares false with both limits and would slip through
      // the range tests, so finiteness is tested separately.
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

  // Not a Field maker like the others: the string settings call it first and then apply a rule of
  // their own. For list items the caller passes the item as node and the list's key, so an error
  // shows the item's own line.
  bool String(const toml::node& node, const std::string& key, std::string& out) {
    if (!node.is_string()) return Fail(node, key, "expected a string");
    out = node.as_string()->get();
    return true;
  }

 private:
  std::string origin_;
  std::string error_;
};

// The length is tested first, which keeps the three index reads in bounds. "+.1" and "-.4" pass;
// "+0.1" and ".1" do not.
bool ValidDut1(std::string_view text) {
  return text.size() == 3 && (text[0] == '+' || text[0] == '-') && text[1] == '.' && text[2] >= '0' && text[2] <= '9';
}

// Binds every key to its place in `w`, reads the whole file in one Table call, and only then
// checks the rules that span several keys. On failure `w` may be partly overwritten, so the caller
// must pass a copy it can throw away.
bool ReadWorld(const toml::table& root, Reader& r, WorldConfig& w) {
  // Reads a nested table with the same Reader, passing the section's key on as the prefix, so
  // messages from inside it carry the full key.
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
         // Only these two exact spellings pass; the comparison is case-sensitive, and lower-case
         // replies are a setting of their own.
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
         // An empty list is refused because the last outcome repeats for later attempts, which
         // needs at least one entry.
         if (list->empty() || list->size() > kOutcomesMax)
           return r.Fail(node, key, "must hold 1 to " + std::to_string(kOutcomesMax) + " outcomes");
         // Collected apart and moved in only once every item has passed. The file's list replaces
         // the earlier one and does not add to it.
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
         // Unlike the outcomes, an empty list is allowed here: it is the default, under which time
         // codes are generated.
         if (list->size() > kRawLinesMax)
           return r.Fail(node, key, "at most " + std::to_string(kRawLinesMax) + " lines");
         std::vector<std::string> lines;
         for (const toml::node& item : *list) {
           std::string line;
           if (!r.String(item, key, line)) return false;
           // The limit counts bytes, so a line of non-ASCII text in UTF-8 reaches it with fewer
           // characters.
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
         // The time may be written as a bare TOML date-time or as a quoted string. The bare form
         // arrives already split into fields and is converted here; the quoted one goes through
         // ParseUtcTimestamp further down.
         if (const auto* stamp = node.as_date_time()) {
           const toml::date_time& dt = stamp->get();
           if (!dt.offset) return r.Fail(node, key, "needs a UTC offset, like 2024-03-10T06:59:50Z");
           // Nanoseconds since 1970 in 64 bits reach the years 1677 to 2262.
           if (dt.date.year < 1678 || dt.date.year > 2261)
             return r.Fail(node, key, "must lie between the years 1678 and 2261");
           // The offset is local time minus UTC, so it is subtracted: 01:59:50 at -05:00 has
           // offset minutes of -300, which adds 18000 seconds and gives 06:59:50 UTC. The year
           // check above leaves months of room at both ends of the 64-bit range, so the offset
           // cannot carry the result past it.
           const std::int64_t seconds =
               DaysFromCivil(dt.date.year, dt.date.month, dt.date.day) * kSecondsPerDay + dt.time.hour * 3600 +
               dt.time.minute * 60 + dt.time.second - dt.offset->minutes * 60;
           // Adding the fraction is right before 1970 as well: half a second before the epoch is
           // -1 second plus 500000000 ns.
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
           // Four digits are certain when stoi runs, so it can neither throw nor overflow. The 0
           // is never compared, because the next test asks for year_digits first. A rejected
           // "1500-01-01T00:00:00Z" thus gets the message about years, while "10 March 2024" gets
           // the one about the form.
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
         // Writes straight into the world being read, with no local copy; that is enough because
         // LoadWorldText drops the whole working copy when any key fails.
         if (!ParseZone(text, w.pc.zone_offset_s))
           return r.Fail(node, key, "\"" + text + "\" is not of the form +HH:MM or -HH:MM (at most 14:00)");
         return true;
       }},
      {"us_dst", r.Bool(w.pc.us_dst)},
      {"error_s", r.Real(w.pc.error_s, -kClockErrorMax_s, kClockErrorMax_s)},
  };

  FaultConfig& f = w.faults;
  // Each garbage length is checked here against its own limits only. Their order relative to each
  // other is checked after the whole file is read, when both values are final.
  std::map<std::string, Reader::Field> faults = {
      {"seed",
       [&r, &f](const toml::node& node, const std::string& key) {
         if (!node.is_integer()) return r.Fail(node, key, "expected a whole number");
         const std::int64_t value = node.as_integer()->get();
         // Tested before the cast, which would turn -1 into 18446744073709551615. TOML integers
         // are read as signed 64-bit, so a file can give seeds from 0 to 2^63 - 1.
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

  // These entries capture the section maps by reference, so `top` is only usable while this
  // function runs.
  std::map<std::string, Reader::Field> top = {
      {"modem", [&](const toml::node& n, const std::string& k) { return section(n, k, modem); }},
      {"exchange", [&](const toml::node& n, const std::string& k) { return section(n, k, exchange); }},
      {"service", [&](const toml::node& n, const std::string& k) { return section(n, k, service); }},
      {"clock", [&](const toml::node& n, const std::string& k) { return section(n, k, clock); }},
      {"pc", [&](const toml::node& n, const std::string& k) { return section(n, k, pc); }},
      {"faults", [&](const toml::node& n, const std::string& k) { return section(n, k, faults); }},
  };
  if (!r.Table(root, "", top)) return false;
  // Without a start time there is nothing to add the clock error to, and the check is skipped.
  if (w.utc_start_ns) {
    // The PC's clock is counted in nanoseconds like UTC: a clock error that
    // takes it, at the world's start, past what 64 bits hold would wrap it
    // round to another century. Only pc.error_s (up to about 32 years) can
    // do so; the zone and daylight time stay within the years' margin.
    const long double ns = kNanosPerSecond;
    // Summed in floating point because the 64-bit sum is the very thing that could wrap. A start
    // at the end of 2261 is about 9.21e9 seconds; with an error_s of 1e9 the PC clock would stand
    // near 1.02e10, beyond the 9.22e9 that 64 bits of nanoseconds can hold.
    const long double local = static_cast<long double>(*w.utc_start_ns) +
                              (static_cast<long double>(w.pc.zone_offset_s) + w.pc.error_s) * ns;
    const long double lo = static_cast<long double>(std::numeric_limits<std::int64_t>::min());
    const long double hi = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
    // The extra hour leaves room for daylight time, whether or not us_dst is on. It is needed at
    // the upper end only, since daylight time moves the clock forward.
    if (local < lo || local + 3600 * ns > hi) {
      // Blames the clock error if the file sets one, otherwise the start time. If the file sets
      // neither, both having come from the world it is read over, the root table stands in as the
      // node to report.
      const char* key = root.at_path("pc.error_s").node() ? "pc.error_s" : "clock.utc_start";
      const toml::node* node = root.at_path(key).node();
      return r.Fail(node ? *node : static_cast<const toml::node&>(root), key,
                    "puts the PC clock at clock.utc_start outside the years 1677-2262 the world can hold");
    }
  }
  // Catches a file that sets just one of the two. Over the defaults of 300 and 5000, a
  // garbage_max_bytes of 200 alone fails here; the minimum then has no node in the file, so the
  // message falls back on the root table for its line.
  if (f.garbage_min_bytes > f.garbage_max_bytes) {
    const toml::node* node = root.at_path("faults.garbage_min_bytes").node();
    return r.Fail(node ? *node : static_cast<const toml::node&>(root), "faults.garbage_min_bytes",
                  "must not exceed faults.garbage_max_bytes");
  }
  return true;
}

}  // namespace

// The returned view points at a string literal, so it stays valid for the life of the program.
std::string_view OutcomeName(DialOutcome outcome) {
  for (const auto& entry : kOutcomeNames)
    if (entry.outcome == outcome) return entry.name;
  return "?";
}

// Needs an exact, case-sensitive match and leaves `out` alone when there is none.
bool ParseOutcome(std::string_view name, DialOutcome& out) {
  for (const auto& entry : kOutcomeNames)
    if (entry.name == name) {
      out = entry.outcome;
      return true;
    }
  return false;
}

// The default values themselves are the member initialisers in world_config.h.
WorldConfig DefaultWorld() { return WorldConfig{}; }

// Works in three stages, each of which ends the load with its own message: the precheck of the raw
// text, the TOML parse, and the schema in ReadWorld. Settings the text leaves out keep what `out`
// held on entry, so a caller who wants the defaults beneath the file passes in DefaultWorld().
bool LoadWorldText(std::string_view text, const std::string& origin, WorldConfig& out, std::string& error) {
  // A line of 0 means no fault was found. This has to stay ahead of toml::parse, which must not be
  // given the shapes it refuses.
  if (const TomlFault fault = PrecheckToml(text); fault.line) {
    error = origin + ":" + std::to_string(fault.line) + ": " + fault.why;
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, origin);
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    // The library quotes the file's own bytes, line ends included: the
    // message stays one line, control and non-ASCII bytes written as \xNN.
    message << origin << ":" << e.source().begin.line << ": " << util::OneLineText(e.description());
    error = message.str();
    return false;
  }
  // All reading goes into this copy, which replaces `out` only after every check has passed; that
  // is what leaves `out` unchanged on failure.
  WorldConfig world = out;
  Reader reader(origin);
  if (!ReadWorld(root, reader, world)) {
    error = reader.error();
    return false;
  }
  out = std::move(world);
  return true;
}

// Every value is handed over as finished JSON text, so strings must go through JsonString while
// numbers and the bare null do not. The keys repeat those of the file's schema by hand: a setting
// added to ReadWorld appears in the trace only if it is added here too.
std::string WorldConfigJson(const WorldConfig& w) {
  using util::JsonArray, util::JsonBool, util::JsonReal, util::JsonSortedObject, util::JsonString;
  std::vector<std::string> outcomes;
  // Outcomes are written by name, in the spelling that ParseOutcome reads back.
  for (DialOutcome o : w.exchange.outcomes) outcomes.push_back(JsonString(OutcomeName(o)));
  std::vector<std::string> raw;
  for (const auto& line : w.service.raw_lines) raw.push_back(JsonString(line));
  const FaultConfig& f = w.faults;
  return JsonSortedObject({
      {"modem", JsonSortedObject({{"echo", JsonBool(w.modem.echo)},
                                  {"verbose", JsonBool(w.modem.verbose)},
                                  {"quiet", JsonBool(w.modem.quiet)},
                                  {"x_level", std::to_string(w.modem.x_level)},
                                  {"s7", std::to_string(w.modem.s7_s)},
                                  {"no_dial_tone_text", JsonString(w.modem.no_dial_tone_text)},
                                  {"lower_case", JsonBool(w.modem.lower_case)},
                                  {"silent", JsonBool(w.modem.silent)},
                                  {"dtr_hangup_result", JsonBool(w.modem.dtr_hangup_result)}})},
      {"exchange", JsonSortedObject({{"outcomes", JsonArray(outcomes)},
                                     {"answer_s", JsonReal(w.exchange.answer_s)},
                                     {"train_s", JsonReal(w.exchange.train_s)},
                                     {"busy_s", JsonReal(w.exchange.busy_s)}})},
      {"service", JsonSortedObject({{"call_length_s", JsonReal(w.service.call_length_s)},
                                    {"header", JsonBool(w.service.header)},
                                    {"dut1", JsonString(w.service.dut1)},
                                    {"leap", std::to_string(w.service.leap)},
                                    {"raw_lines", JsonArray(raw)},
                                    {"raw_repeat_last", JsonBool(w.service.raw_repeat_last)}})},
      {"clock", JsonSortedObject(
                    {{"utc_start", w.utc_start_ns ? JsonString(FormatUtcTimestamp(*w.utc_start_ns)) : "null"}})},
      {"pc", JsonSortedObject({{"zone", JsonString(FormatZone(w.pc.zone_offset_s))},
                               {"us_dst", JsonBool(w.pc.us_dst)},
                               {"error_s", JsonReal(w.pc.error_s)}})},
      {"faults", JsonSortedObject({{"seed", std::to_string(f.seed)},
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
