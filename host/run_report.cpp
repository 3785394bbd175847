/*
 * Turns the facts of an ended run into text and appends them to the log. WayOutOf in the session
 * calls WayOut first, and the word it stores in RunFacts is what both formatters print.
 * SummaryLine and LogLine share SignedSeconds for offsets and Field for the line's name, so a
 * value reads the same in both. AppendLog joins LogHeader and LogLine into one buffer. Nothing is
 * kept between calls.
 */
#include "host/run_report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/civil_date.h"
#include "util/output_file.h"

namespace host {
namespace {

constexpr std::int64_t kSecondNs = 1000000000LL;
constexpr std::int64_t kDayNs = core::kSecondsPerDay * kSecondNs;
// Modified Julian Day of 1970-01-01.
constexpr std::int64_t kMjdUnixEpoch = 40587;

// Keeps a value one space-free word, so that columns can be split on spaces: "a b%" becomes
// "a%20b%25". The percent sign is escaped too, so the original can be recovered.
std::string Field(const std::string& text) {
  if (text.empty()) return "-";
  std::string out;
  for (char c : text) {
    if (c == ' ') out += "%20";
    else if (c == '%') out += "%25";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string SignedSeconds(std::int64_t ns) {
  // Rounded to the millisecond, half away from zero.
  const bool negative = ns < 0;
  // Adding 1 before negating keeps the most negative int64 from overflowing; the 1 is added back
  // once the value is unsigned.
  const std::uint64_t mag = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  const std::uint64_t ms = (mag + 500000) / 1000000;
  char buf[40];
  // The sign is chosen after rounding: -1500000 ns gives "-0.002", but -400000 ns rounds to 0 ms
  // and gives "+0.000", never "-0.000".
  std::snprintf(buf, sizeof buf, "%c%llu.%03llu", negative && ms ? '-' : '+',
                static_cast<unsigned long long>(ms / 1000), static_cast<unsigned long long>(ms % 1000));
  return buf;
}

std::string WayOut(int status, bool clock_set, int dial_attempts) {
  switch (status) {
    case 0:
      if (clock_set) return "set";
      return dial_attempts == 0 ? "not-due" : "not-set";
    case 1: return "no-settings";
    case 2: return "no-modem";
    case 3: return "no-connection";
    case 4: return "no-time-code";
    case 255: return "fatal";
    case 64: return "bad-usage";
    case 70: return "time-limit";
    case 69: return "line-error";
    case 71: return "step-failed";
    case 74: return "trace-error";
    case 75: return "over-max-step";
    case 77: return "no-permission";
    case 78: return "zone-mismatch";
  }
  // StoppedBy in the session returns 128 plus the signal number, so SIGINT (2) arrives here as
  // 130.
  if (status > 128 && status < 160) return "interrupted";
  return "status-" + std::to_string(status);
}

std::string SummaryLine(const RunFacts& f) {
  std::string s = "modemclk: way-out=" + f.way_out + " status=" + std::to_string(f.status) +
                  " dials=" + std::to_string(f.dial_attempts) +
                  " correction=" + (f.correction_ns ? SignedSeconds(*f.correction_ns) : "-");
  if (f.host_action != "-")
    s += " host-offset=" + (f.host_offset_ns ? SignedSeconds(*f.host_offset_ns) : std::string("-")) +
         " host-clock=" + f.host_action;
  if (f.line_overrun) s += " line-overrun=" + std::to_string(f.line_overrun);
  if (f.rate_mismatch) s += " rate-mismatch=yes";
  s += " line=" + Field(f.line);
  s += " timecode=" + (f.time_code.empty() ? std::string("-") : "\"" + f.time_code + "\"");
  return s + "\n";
}

std::string LogHeader() {
  return "#  MJD       SOD STATUS WAY-OUT       DIALS    CORRECTION   HOST-OFFSET HOST        TIMECODE"
         "                                           LINE\n";
}

std::string LogLine(const RunFacts& f) {
  std::int64_t days = f.end_utc_ns / kDayNs, rest = f.end_utc_ns % kDayNs;
  // Division truncates toward zero, so a time before 1970 needs a borrow: -1 ns becomes day -1,
  // MJD 40586, at 86399.999 s.
  if (rest < 0) {
    rest += kDayNs;
    --days;
  }
  // Cut, not rounded: rounding up the last half millisecond of a day would print second 86400.
  const std::int64_t ms = rest / 1000000;
  char head[128];
  std::snprintf(head, sizeof head, "%6lld %5lld.%03lld %6d %-13s %5d %13s %13s %-11s ",
                static_cast<long long>(days + kMjdUnixEpoch), static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000), f.status, f.way_out.c_str(), f.dial_attempts,
                f.correction_ns ? SignedSeconds(*f.correction_ns).c_str() : "-",
                f.host_offset_ns ? SignedSeconds(*f.host_offset_ns).c_str() : "-", f.host_action.c_str());
  char code[64];
  std::snprintf(code, sizeof code, "%-50s ", f.time_code.empty() ? "-" : f.time_code.c_str());
  return std::string(head) + code + Field(f.line) + "\n";
}

bool AppendLog(const std::string& path, const RunFacts& facts, std::string& error) {
  // A FIFO nobody reads is an error rather than a run that never ends.
  int fd = util::OpenForWriting(path, O_APPEND | O_CREAT, 0644);
  if (fd < 0) {
    error = "cannot write the log file '" + path + "': " + util::OpenFailure(errno);
    return false;
  }
  struct stat st{};
  std::string text;
  // Only an empty file gets the header; if fstat fails, the line is still written, without one.
  if (::fstat(fd, &st) == 0 && st.st_size == 0) text = LogHeader();
  text += LogLine(facts);
  // One write, so lines of runs sharing a log never interleave.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) error = "cannot write the log file '" + path + "'";
  // A close error counts only after a full write, so an earlier failure keeps its own message.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = "cannot write the log file '" + path + "': " + std::strerror(errno);
  }
  return ok;
}

}  // namespace host
