/*
 * Reads the settings file through the program's own reader inside a throwaway virtual machine,
 * then turns what was read into lines a user can act on. Read collects raw facts in a Reading: the
 * bytes, the values, where they stood and the fatal text, if a read stopped the program. Describe
 * judges them without running anything and fills a SettingsCheck, whose com(), runs() and
 * LinesFor() answer from the stored port and lines. RunSettingsCheck prints that result and adds
 * two checks that need the host's side: the time zone and the real lines given as options.
 */
#include "host/settings_check.h"

#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "app/calendar.h"
#include "app/config.h"
#include "app/driver.h"
#include "host/settings_file.h"
#include "host/zone.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "util/one_line_text.h"
#include "vpc/machine.h"

namespace host {
namespace {

constexpr const char* kSettingsName = app::kSettingsFileName;
// The reader works on at most this much of the file; eight values never
// need more unless a value runs on for pages.
constexpr std::size_t kMostBytes = 0xFFFF;
// The lowest rate at which the service sends its full time code.
constexpr std::int32_t kFullTimeCodeRate = 1200;

// The order is that of the values in the file. It drives the read loop and indexes both kFieldName
// and Reading::spans, so a change here must be made in the names too; kFieldCount has to stay
// last.
enum Field { kPort, kIrq, kRate, kInit, kDial, kOffset, kDaylight, kPause, kFieldCount };
const char* const kFieldName[kFieldCount] = {"port", "irq", "rate", "init", "dial", "offset", "daylight", "pause"};

std::string Quoted(const std::string& bytes) { return "\"" + util::OneLineText(bytes) + "\""; }

// 1016 gives "3F8h". Callers with a signed 16-bit port cast it to uint16_t first, or the sign
// would be spread over the whole unsigned value.
std::string HexAddress(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%Xh", value);
  return buf;
}

// 18000 gives "05:00:00". The hours are not wrapped at 24.
std::string HhMmSs(std::int32_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

// Where each value of the file began and ended, as the reads left the reader.
struct Span {
  // Sixteen bits are enough for both offsets because Read keeps no more than kMostBytes (65535)
  // bytes.
  std::uint16_t start = 0;  // first byte of the value (blanks before it skipped)
  std::uint16_t end = 0;    // just past what the read took
};

// The reader's position: the next byte it will look at.
std::uint16_t Position(const app::ConfigReader& reader) {
  // A byte the reader has given back is already counted in memoryPosition, so it is taken off
  // again: position 10 with a byte given back means byte 9 comes next.
  return static_cast<std::uint16_t>(reader.memoryPosition - (reader.hasGivenBack ? 1 : 0));
}

// The line (from 1) a byte of the file is on: LF, CR LF and a lone CR each
// end a line.
int LineOf(const std::string& bytes, std::size_t at) {
  int line = 1;
  for (std::size_t i = 0; i < at && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') ++line;
    else if (bytes[i] == '\r' && !(i + 1 < bytes.size() && bytes[i + 1] == '\n')) ++line;
  }
  return line;
}

// A number written the way the settings file means it: an optional sign,
// digits with an optional point and exponent, or &H / &O / & forms.
// (Matched by hand: building a regular expression cost more CPU than the
// rest of a whole run.)
bool PlainNumber(const std::string& text) {
  // Walks the text once with a single index that the lambdas share: run() takes characters while
  // they fit and tells how many, at() only looks. The text is a number only if the index ends up
  // at its end, so "1200x" fails.
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto run = [&](auto belongs) {
    const std::size_t from = i;
    while (i < n && belongs(text[i])) ++i;
    return i - from;
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  // strchr also finds the terminating zero of its string, so without the test for 0 a NUL byte in
  // the text would match any of these sets.
  auto at = [&](const char* any) { return i < n && text[i] != 0 && std::strchr(any, text[i]) != nullptr; };
  if (n > 0 && text[0] == '&') {
    i = 1;
    if (at("Hh")) {
      ++i;
      // At least one digit is needed: "&H3F8" passes and a bare "&H" does not.
      return run(hex) > 0 && i == n;
    }
    // The letter O may be left out, so "&17" is octal as well, while "&8" fails for want of an
    // octal digit.
    if (at("Oo")) ++i;
    return run(octal) > 0 && i == n;
  }
  if (at("+-")) ++i;
  // Digits before the point make those after it optional, so "12." passes. Without them the point
  // and a digit are both required: ".5" passes, "." and an empty text do not.
  if (run(digit) > 0) {
    if (at(".")) {
      ++i;
      run(digit);
    }
  } else {
    if (!at(".")) return false;
    ++i;
    if (run(digit) == 0) return false;
  }
  // D marks an exponent just as E does. Once the letter is there digits must follow, so "1E" and
  // "1E+" are refused.
  if (at("EeDd")) {
    ++i;
    if (at("+-")) ++i;
    if (run(digit) == 0) return false;
  }
  return i == n;
}

// A time of day written h:mm, hh:mm, h:mm:ss or hh:mm:ss.
bool ClockForm(const std::string& text) {
  // Checks the shape only, not the ranges: "99:99" passes. Describe asks this after the offset has
  // already been read as a time, merely to warn about an unusual spelling.
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  const std::size_t hours = digits();
  // The tests depend on their order: i == n comes before text[i++], and each later step starts
  // where the one before left the index. "5:00" leaves it at 4, the end, and is accepted by the
  // next line.
  if (hours < 1 || hours > 2 || i == n || text[i++] != ':' || digits() != 2) return false;
  if (i == n) return true;
  return text[i++] == ':' && digits() == 2 && i == n;
}

// The text a number value was read from, without what ended it.
std::string NumberText(const std::string& bytes, Span span) {
  // Line feeds inside the value are kept, so a number that was read on across lines shows up as
  // such in the warning. Only what trails is cut: "1200\r\n" becomes "1200".
  std::string text;
  for (std::size_t i = span.start; i < span.end && i < bytes.size(); ++i) {
    const char c = bytes[i];
    // NUL bytes are dropped here just as Read passes over them before a value, so they do not make
    // a good number look bad.
    if (c == '\0') continue;
    text += c;
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == ','))
    text.pop_back();
  return text;
}

// The file has a line end without its CR (the program reads a number on
// across such lines).
bool HasBareLineFeed(const std::string& bytes, std::size_t before) {
  // Only the first `before` bytes are searched. An LF as the very first byte counts as bare, since
  // no CR can stand before it.
  for (std::size_t i = 0; i < before && i < bytes.size(); ++i)
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
  return false;
}

// The error text of the program's fatal line on its console, or "".
std::string FatalText(const std::string& console) {
  // Searches from the end, so the last such message wins, then back to the line end before it. In
  // "\r\nOverflow in module..." the marker is at 10 and the CR LF at 0, which leaves 8 characters
  // from offset 2: "Overflow".
  const std::size_t at = console.rfind(" in module MODEMCLK at address ");
  if (at == std::string::npos) return "";
  const std::size_t from = console.rfind("\r\n", at);
  return from == std::string::npos ? console.substr(0, at) : console.substr(from + 2, at - from - 2);
}

// What the reads found, before it is put into words.
struct Reading {
  // When a read stops the program, fields_read is also the index of the value it stopped on.
  // Entries of `values` from that index on were not completed and must not be reported; that
  // value's span still has a valid start.
  bool found = false;
  bool opened = false;
  std::string bytes;
  bool cut = false;  // the file is longer than the reader was given
  app::CallSettings values{};
  Span spans[kFieldCount];
  int fields_read = 0;  // values read completely
  std::string fatal;    // the program's error text when a read stopped it
  std::uint16_t rest = 0;  // position after the eighth value
};

// Reads the settings file on a machine of its own, whose program is the
// settings reader: the open as the program does it, then the eight reads
// one by one, so a stop is known to belong to one value.
Reading Read(const std::function<void(vpc::Machine&)>& give_files, bool host_files) {
  vpc::MachineOptions mo;
  // True lets the machine find the file in the host's current folder; false leaves it with what
  // give_files adds.
  mo.host_files = host_files;
  vpc::Machine machine(mo);
  give_files(machine);
  Reading r;
  // The run can end inside any call below, so each result goes into r as soon as it is known. A
  // result held in a local until the end would be lost when a value stops the program.
  const vpc::RunResult result = machine.Run([&r] {
    // Status 1 is the program's own ending for a missing file; r.found stays false, and Describe
    // then returns no lines.
    if (!platform::FindFile(kSettingsName)) platform::ProgramEnd(1);
    r.found = true;
    std::uint16_t handle = 0;
    if (platform::OpenFile(kSettingsName, handle) != platform::dos_error::kNone) {
      // The program's own load fails the same way and says how.
      app::LoadCallSettings();
      platform::ProgramEnd(0);
    }
    r.opened = true;
    std::uint8_t buffer[4096];
    while (std::uint16_t n = platform::ReadFile(handle, buffer, sizeof buffer)) {
      r.bytes.append(reinterpret_cast<const char*>(buffer), n);
      // Exactly 65535 bytes is not a cut. With full reads the sixteenth brings the size to 65536,
      // which is trimmed to 65535 so that the length still fits the 16-bit field of the TextView.
      if (r.bytes.size() > kMostBytes) {
        r.bytes.resize(kMostBytes);
        r.cut = true;
        break;
      }
    }
    platform::CloseFile(handle);

    app::ConfigReader reader;
    // The view points into r.bytes, so the string must not be changed while the reader is in use.
    app::StartTextReader(reader, core::TextView{reinterpret_cast<const std::uint8_t*>(r.bytes.data()),
                                                static_cast<std::uint16_t>(r.bytes.size())});
    app::CallSettings& s = r.values;
    // The order and widths of LoadCallSettings.
    for (int field = 0; field < kFieldCount; ++field) {
      Span& span = r.spans[field];
      // The blanks are skipped only in the span, to report the line the value is really on; the
      // reader itself is not moved. The dial value is a whole line, so blanks in front belong to
      // it.
      span.start = Position(reader);
      if (field != kDial)
        while (span.start < r.bytes.size() && (r.bytes[span.start] == ' ' || r.bytes[span.start] == '\0'))
          ++span.start;
      // Set before the read as well, so a read that does not return leaves an empty span and not a
      // stale one.
      span.end = span.start;
      // The width decides which numbers overflow: 115200 is a valid rate in 32 bits but would be
      // too large for the 16-bit values.
      switch (field) {
        case kPort: s.portNumber = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16)); break;
        case kIrq: s.irqNumber = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16)); break;
        case kRate: s.baudRate = app::ReadNumberValue(reader, 32); break;
        case kInit: app::ReadTextValue(reader, s.initString); break;
        case kDial: app::ReadWholeLine(reader, s.dialString); break;
        case kOffset: app::ReadTextValue(reader, s.utcOffset); break;
        case kDaylight: s.useDstCode = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16)); break;
        case kPause: s.exitPauseSeconds = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16)); break;
      }
      span.end = Position(reader);
      // Reached only if the read returned. A stop in the rate leaves 2 here, which is kRate.
      r.fields_read = field + 1;
    }
    r.rest = Position(reader);
    // Returning ends the run as ProgramEnd(0) would, without unwinding.
  });
  // Any other status leaves `fatal` empty, so a file that is merely missing carries no error text.
  if (result.status == 255) r.fatal = FatalText(machine.console());
  return r;
}

std::string TextOf(const app::SettingText& t) { return std::string(reinterpret_cast<const char*>(t.bytes), t.length); }

bool StartsWithAt(const std::string& s) {
  return s.size() >= 2 && (s[0] == 'A' || s[0] == 'a') && (s[1] == 'T' || s[1] == 't');
}

// Puts a reading into lines.
SettingsCheck Describe(const Reading& r) {
  // The lines come out in file order, a value's own line before its warnings, then the stop or the
  // note on trailing text. `complete` is set only near the end, so an early return makes runs()
  // false.
  SettingsCheck c;
  c.found = r.found;
  if (!r.found) return c;
  auto add = [&c](SettingsLine::Kind kind, int line, const std::string& text,
                  SettingsStop stop = SettingsStop::kNone) {
    c.lines.push_back(SettingsLine{kind, stop, line, text});
  };
  if (!r.opened) {
    add(SettingsLine::kError, 0, "cannot be opened: " + (r.fatal.empty() ? std::string("?") : r.fatal),
        SettingsStop::kFatal);
    return c;
  }
  const std::string& b = r.bytes;
  const app::CallSettings& v = r.values;
  auto line_of = [&](int field) { return LineOf(b, r.spans[field].start); };

  // Goes no further than the values read completely; the one that stopped the program is dealt
  // with after the loop.
  for (int field = 0; field < r.fields_read; ++field) {
    const int line = line_of(field);
    const std::string raw = NumberText(b, r.spans[field]);
    const bool number_field = field == kPort || field == kIrq || field == kRate || field == kDaylight || field == kPause;
    switch (field) {
      case kPort: {
        // Must be set before com() is called, which works from c.port.
        c.port = v.portNumber;
        c.port_line = line;
        const int com = c.com();
        if (v.portNumber == 0) {
          add(SettingsLine::kError, line, "port 0: opens no port, so no modem can answer", SettingsStop::kNoModem);
        } else if (v.portNumber >= 1 && v.portNumber <= 4) {
          add(SettingsLine::kValue, line,
              "port " + std::to_string(v.portNumber) + " (COM" + std::to_string(com) + ", I/O " +
                  HexAddress(uart::kComBase[com - 1]) + ")");
        } else {
          // The value was read as a signed 16-bit number, so an address above 7FFFh is negative
          // here. The cast brings back the address: -1 shows as FFFFh.
          const unsigned address = static_cast<std::uint16_t>(v.portNumber);
          add(SettingsLine::kValue, line,
              "port " + std::to_string(v.portNumber) + " (the UART at I/O " + HexAddress(address) +
                  (com ? ", COM" + std::to_string(com) + "'s address)" : ")"));
          // Only a warning with no stop attached, because the address may be good on another PC.
          if (!com)
            add(SettingsLine::kWarning, line,
                "port " + std::to_string(v.portNumber) + ": this PC has no UART at I/O " + HexAddress(address) +
                    " (COM1-COM4 are at 3F8h, 2F8h, 3E8h, 2E8h); a real PC may");
        }
        break;
      }
      case kIrq: {
        c.irq = v.irqNumber;
        // Only a port given as 1-4 has a usual line to fall back on. The same COM port given by
        // its address does not, so irq 0 is fine with port 1 and an error with port 1016.
        const bool named_com = v.portNumber >= 1 && v.portNumber <= 4;
        const int com = c.com();
        if (v.portNumber == 0) {
          add(SettingsLine::kValue, line, "irq " + std::to_string(v.irqNumber) + " (not used: no port is opened)");
        } else if (v.irqNumber == 0 && named_com) {
          add(SettingsLine::kValue, line,
              "irq 0 (the port's usual line, IRQ " + std::to_string(uart::kComDefaultIrq[v.portNumber - 1]) + ")");
        } else if (v.irqNumber == 0) {
          add(SettingsLine::kError, line,
              "irq 0: a port given by its address needs its line (1-15); the port stays closed", SettingsStop::kNoModem);
        } else if (v.irqNumber < 0 || v.irqNumber > 15) {
          add(SettingsLine::kError, line,
              "irq " + std::to_string(v.irqNumber) + ": the PC has no such line (1-15); the port stays closed",
              SettingsStop::kNoModem);
        } else {
          add(SettingsLine::kValue, line, "irq " + std::to_string(v.irqNumber) + " (IRQ " + std::to_string(v.irqNumber) + ")");
          // Tagged kNoModem though it is a warning, so that LinesFor can name it after a run that
          // got no answer. With com 0 there is no known line to compare with.
          if (com && v.irqNumber != uart::kComDefaultIrq[com - 1])
            add(SettingsLine::kWarning, line,
                "irq " + std::to_string(v.irqNumber) + ": this PC's COM" + std::to_string(com) + " interrupts on IRQ " +
                    std::to_string(uart::kComDefaultIrq[com - 1]) + ", so the program hears nothing from its modem here",
                SettingsStop::kNoModem);
        }
        break;
      }
      case kRate: {
        c.rate = v.baudRate;
        const std::int32_t rate = v.baudRate;
        // The test for zero and below comes first because it guards the division. The divisor
        // register holds 16 bits: at 115200 as the base, rate 1 would need 115200 and is refused,
        // rate 2 needs 57600 and fits.
        if (rate <= 0 || rate > static_cast<std::int32_t>(uart::kDivisorBase) ||
            uart::kDivisorBase / static_cast<std::uint32_t>(rate) > 0xFFFFu) {
          add(SettingsLine::kError, line,
              "rate " + std::to_string(rate) + ": the UART has no divisor for it (2-" +
                  std::to_string(uart::kDivisorBase) + ")",
              SettingsStop::kFatal);
          // Leaves the switch only; the check below for text that is not a number still runs for
          // this value.
          break;
        }
        const std::uint16_t divisor = ComBaudDivisor(static_cast<std::uint32_t>(rate));
        add(SettingsLine::kValue, line,
            "rate " + std::to_string(rate) + " bit/s (divisor " + std::to_string(divisor) + ")");
        // A whole divisor cannot hit every rate. 1200 gives 96 and is exact; 50000 gives 2, which
        // really runs at 57600, far more than the 1 percent allowed.
        const double actual = static_cast<double>(uart::kDivisorBase) / divisor;
        if (std::fabs(actual - rate) > rate * 0.01) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.0f", actual);
          add(SettingsLine::kWarning, line,
              "rate " + std::to_string(rate) + ": divisor " + std::to_string(divisor) + " runs the UART at " + buf +
                  " bit/s, too far from " + std::to_string(rate) + " for the modem");
        }
        if (rate < kFullTimeCodeRate)
          add(SettingsLine::kWarning, line,
              "rate " + std::to_string(rate) + ": the service sends its full time code only at 1200 bit/s and above");
        break;
      }
      case kInit: {
        const std::string init = TextOf(v.initString);
        add(SettingsLine::kValue, line, "init " + Quoted(init) + " (sent as " + Quoted("AT" + init) + ")");
        // An init of "ATZ" would go out as "ATATZ".
        if (StartsWithAt(init))
          add(SettingsLine::kWarning, line,
              "init " + Quoted(init) + ": the program sends AT before it; leave the AT out");
        break;
      }
      case kDial: {
        const std::string dial = TextOf(v.dialString);
        add(SettingsLine::kValue, line, "dial " + Quoted(dial) + " (sent as it is, then CR LF)");
        // An empty dial line gets this warning too, since it is shorter than two characters.
        if (!StartsWithAt(dial))
          add(SettingsLine::kWarning, line,
              "dial " + Quoted(dial) + ": does not start with AT, so the modem takes it for no command");
        break;
      }
      case kOffset: {
        const std::string text = TextOf(v.utcOffset);
        c.offset_text = text;
        c.offset_line = line;
        // No value means the program cannot read the text as a time. behind_utc_s then stays
        // unset, and RunSettingsCheck leaves out its zone comparison.
        const std::optional<std::int32_t> behind = SettingsBehindUtcS(v);
        if (!behind) {
          add(SettingsLine::kError, line, "offset " + Quoted(text) + ": not a time of day (hh:mm:ss)",
              SettingsStop::kFatal);
          break;
        }
        const std::int32_t seconds = *behind;
        c.behind_utc_s = seconds;
        std::string zone = HhMmSs(seconds);
        // Drops seconds that are zero, so 18000 is shown as UTC-05:00; an offset with odd seconds
        // keeps them.
        if (zone.size() == 8 && zone.compare(5, 3, ":00") == 0) zone.resize(5);
        add(SettingsLine::kValue, line,
            "offset " + text + " (local standard time is " + HhMmSs(seconds) + " behind UTC: UTC-" + zone + ")");
        if (!ClockForm(text))
          add(SettingsLine::kWarning, line,
              "offset " + Quoted(text) + " is not written hh:mm:ss; the program reads it as " + HhMmSs(seconds));
        break;
      }
      case kDaylight:
        c.daylight = v.useDstCode;
        add(SettingsLine::kValue, line,
            "daylight " + std::to_string(v.useDstCode) +
                (v.useDstCode != 0 ? " (follows the time code's daylight-saving code)"
                                   : " (ignores the time code's daylight-saving code: standard time all year)"));
        break;
      case kPause: {
        // The pause is taken as unsigned, so -1 means 65535 seconds. Adding 1800 before dividing
        // rounds to the nearest hour: 67335 / 3600 gives 18.
        const auto seconds = static_cast<std::uint16_t>(v.exitPauseSeconds);
        add(SettingsLine::kValue, line,
            "pause " + std::to_string(v.exitPauseSeconds) +
                (seconds == 0 ? " (no pause before the program ends)"
                              : " (waits " + std::to_string(seconds) + " s before the program ends)"));
        if (v.exitPauseSeconds < 0)
          add(SettingsLine::kWarning, line,
              "pause " + std::to_string(v.exitPauseSeconds) + " is taken as " + std::to_string(seconds) +
                  " s (about " + std::to_string((seconds + 1800) / 3600) + " h)");
        break;
      }
    }
    if (number_field && !PlainNumber(raw)) {
      // A double holds the 16-bit and the 32-bit values exactly, so one format serves them all.
      double read = 0;
      switch (field) {
        case kPort: read = v.portNumber; break;
        case kIrq: read = v.irqNumber; break;
        case kRate: read = v.baudRate; break;
        case kDaylight: read = v.useDstCode; break;
        default: read = v.exitPauseSeconds; break;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", read);
      add(SettingsLine::kWarning, line,
          std::string(kFieldName[field]) + " " + Quoted(raw) + " is not a number; the program reads it as " + buf);
    }
  }

  // The value at index fields_read stopped the program, and its error text tells why. The index is
  // also the count of values before it: a file ending before the offset reports "5 of 8 values
  // read".
  if (r.fields_read < kFieldCount) {
    const int field = r.fields_read;
    const Span& span = r.spans[field];
    const int line = LineOf(b, span.start);
    const std::string name = kFieldName[field];
    if (r.fatal == app::error_text::kInputPastEnd) {
      add(SettingsLine::kError, line,
          name + ": the file ends before this value (" + std::to_string(field) +
              " of 8 values read; the program stops with \"" + r.fatal + "\")",
          SettingsStop::kFatal);
    } else if (r.fatal == app::error_text::kOverflow) {
      // The number's text runs to a blank, a comma or a CR that does not
      // follow a line feed, as the reader takes it.
      std::size_t end = span.start;
      while (end < b.size() && b[end] != ' ' && b[end] != ',' &&
             !(b[end] == '\r' && (end == 0 || b[end - 1] != '\n')))
        ++end;
      // Quotes at most 24 bytes, with "..." after them when the number's text is longer, since it
      // may run over many lines.
      const std::size_t shown = std::min<std::size_t>(end - span.start, 24);
      std::string why = name + " " + Quoted(b.substr(span.start, shown)) + (end - span.start > shown ? "...: " : ": ") +
                        "too large a number (the program stops with \"Overflow\")";
      if (HasBareLineFeed(b, b.size()))
        why += "; the file has LF line ends, and a number is read on across them: the program needs CR LF";
      add(SettingsLine::kError, line, why, SettingsStop::kFatal);
    } else if (r.fatal == app::error_text::kOutOfStringSpace) {
      add(SettingsLine::kError, line,
          name + ": longer than " + std::to_string(app::kSettingTextCapacity) +
              " characters (the program stops with \"Out of string space\")",
          SettingsStop::kFatal);
    } else {
      add(SettingsLine::kError, line, name + ": the program stops with \"" + r.fatal + "\"", SettingsStop::kFatal);
    }
    // Said only here, because the cut may be why a value was missing. Once eight values are read,
    // the bytes beyond the cut make no difference.
    if (r.cut)
      add(SettingsLine::kWarning, 0, "only the first " + std::to_string(kMostBytes) + " bytes were looked at");
    return c;
  }
  c.complete = true;
  // Nothing after the eighth value is read: notes or a ninth line there do
  // nothing.
  for (std::size_t i = r.rest; i < b.size(); ++i) {
    const char ch = b[i];
    // 26 is Ctrl-Z, the DOS end-of-file character; what stands after it is not reported.
    if (ch == 26) break;
    // Blanks, tabs, line ends and NULs are no cause for a warning. The first other byte gives one,
    // and the loop ends there, so pages of notes still make a single line.
    if (ch != '\r' && ch != '\n' && ch != ' ' && ch != '\t' && ch != '\0') {
      add(SettingsLine::kWarning, LineOf(b, i), "the program reads nothing after the eighth value; this is ignored");
      break;
    }
  }
  return c;
}

}  // namespace

std::string SettingsLine::Format() const {
  std::string out = kSettingsName;
  if (line > 0) out += ":" + std::to_string(line);
  out += ": ";
  if (kind == kWarning) out += "warning: ";
  return out + text;
}

// Puts the port alone into otherwise empty settings so that SettingsCom does the mapping. 0 stands
// both for a port that was not read and for one that matches no COM line; a caller who must tell
// them apart looks at `port`.
int SettingsCheck::com() const {
  if (!port) return 0;
  app::CallSettings s{};
  s.portNumber = *port;
  return SettingsCom(s);
}

// Warnings do not count here, even those tagged with a stop. A missing file has no error line, so
// `found` has to be tested separately.
bool SettingsCheck::runs() const {
  if (!found || !complete) return false;
  for (const SettingsLine& l : lines)
    if (l.kind == SettingsLine::kError) return false;
  return true;
}

// Value lines are left out because their stop is kNone as well; without that test, asking for
// kNone would return them along with the ordinary warnings.
std::vector<std::string> SettingsCheck::LinesFor(SettingsStop stop) const {
  std::vector<std::string> out;
  for (const SettingsLine& l : lines)
    if (l.kind != SettingsLine::kValue && l.stop == stop) out.push_back(l.Format());
  return out;
}

SettingsCheck CheckSettingsFile() {
  return Describe(Read([](vpc::Machine&) {}, true));
}

// The bytes are captured by reference, which holds because Read calls the function before it
// returns. The file is added under the settings name, so the search inside the machine finds it
// like a real one.
SettingsCheck CheckSettingsBytes(const std::string& bytes) {
  return Describe(Read([&bytes](vpc::Machine& m) { m.AddFile(kSettingsName, vpc::MemoryFile{bytes}); }, false));
}

bool CheckLinesAgainstSettings(const SettingsCheck& settings, const Options& options, std::string& error) {
  if (!settings.port) return true;
  const int used = settings.com();
  for (int i = 0; i < 4; ++i) {
    // Index 0 is COM1, hence i + 1. With port 1 in the settings, a real line on COM1 passes and
    // one on COM2 is refused; the first mismatch ends the search, so the error names one line
    // only.
    if (!options.com[i].real() || i + 1 == used) continue;
    const std::string given = "--com" + std::to_string(i + 1) + "=" + LineName(options.com[i]);
    std::string names;
    if (*settings.port == 0) names = "opens no port (port 0)";
    else if (used) names = "names COM" + std::to_string(used) + " (port " + std::to_string(*settings.port) + ")";
    else
      names = "names no COM line of this PC (port " + std::to_string(*settings.port) + ", I/O " +
              HexAddress(static_cast<std::uint16_t>(*settings.port)) + ")";
    error = given + " is a real line for COM" + std::to_string(i + 1) + ", but " + kSettingsName + " " + names +
            ": the program would never use it";
    return false;
  }
  return true;
}

int RunSettingsCheck(const Options& options) {
  const SettingsCheck check = CheckSettingsFile();
  if (!check.found) {
    std::printf("%s: not found in the current folder: the program would end with \"Can't find %s\" (status 1)\n",
                kSettingsName, kSettingsName);
    return 1;
  }
  for (const SettingsLine& l : check.lines) std::printf("%s\n", l.Format().c_str());
  // The checks below can only turn this to true, so a problem found earlier is not undone and the
  // remaining checks are still printed.
  bool stops = !check.runs();
  // The zone matters where the host's clock is measured from the PC's.
  if (check.behind_utc_s) {
    std::string why;
    // A zone that disagrees counts as a stop only if the options have the host's clock compared or
    // set; otherwise it is printed as a warning and the verdict stays as it was.
    const bool measured = options.host_clock != HostClockMode::kLeave;
    if (SettingsZoneAgrees(*check.behind_utc_s, why)) {
      // getenv gives null when TZ is not set, so the message is chosen by that and null never
      // reaches printf.
      const char* tz = std::getenv("TZ");
      std::printf("%s:%d: offset %s UTC is the standard offset of TZ%s%s\n", kSettingsName, check.offset_line,
                  OffsetText(*check.behind_utc_s).c_str(), tz ? " " : " (not set: the system's zone)", tz ? tz : "");
    } else {
      std::printf("%s:%d: %s%s; --query and --set-host-clock stop on this (status %d)\n", kSettingsName,
                  check.offset_line, measured ? "" : "warning: ", why.c_str(), kExitSettingsStop);
      stops = stops || measured;
    }
  }
  std::string error;
  if (!CheckLinesAgainstSettings(check, options, error)) {
    std::printf("%s:%d: %s\n", kSettingsName, check.port_line, error.c_str());
    stops = true;
  }
  std::printf("%s: %s\n", kSettingsName,
              stops ? "the program would stop with these settings" : "the program would run with these settings");
  return stops ? kExitSettingsStop : 0;
}

}  // namespace host
