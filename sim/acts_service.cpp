#include "sim/acts_service.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "sim/calendar.h"

namespace sim {

namespace {

using vpc::kMillisecond;
using vpc::kSecond;
using vpc::Nanos;

// The body of a line is through this long before its marker is handed over,
// so that the marker finds the wire idle even when the line's faults have
// added a few bytes to the body.
constexpr Nanos kBodySlack = 1 * kMillisecond;
constexpr int kBodySlackCharacters = 4;
constexpr std::size_t kTimeCodeLength = 50;

}  // namespace

ActsService::ActsService(const ServiceConfig& config, const FaultConfig& faults, std::uint64_t seed,
                         std::int64_t utc_at_zero_ns)
    : config_(config),
      garbage_rate_(faults.garbage_rate),
      garbage_min_bytes_(faults.garbage_min_bytes),
      garbage_max_bytes_(std::max(faults.garbage_min_bytes, faults.garbage_max_bytes)),
      garbage_rng_(DeriveSeed(seed, "garbage")),
      utc_at_zero_ns_(utc_at_zero_ns) {}

std::string ActsService::MsAdvField(Nanos advance) {
  double ms = static_cast<double>(std::max<Nanos>(advance, 0)) / static_cast<double>(kMillisecond);
  ms = std::min(ms, 999.9);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05.1f", ms);
  return buf;
}

std::string ActsService::TimeCode(std::int64_t utc_s, const ServiceConfig& config, Nanos advance) {
  const std::int64_t days = FloorDiv(utc_s, kSecondsPerDay);
  const std::int64_t tod = FloorMod(utc_s, kSecondsPerDay);
  int year, month, day;
  CivilFromDays(days, year, month, day);
  // The field has five digits; MJD 100000 comes in 2132.
  const std::int64_t mjd = FloorMod(days + kMjdOfUnixEpoch, 100000);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%05" PRId64 " %02d-%02d-%02d %02d:%02d:%02d %02d %d %s %s UTC(NIST) *", mjd,
                static_cast<int>(FloorMod(year, 100)), month, day, static_cast<int>(tod / 3600),
                static_cast<int>(tod / 60 % 60), static_cast<int>(tod % 60), UsDstCode(days), config.leap,
                config.dut1.c_str(), MsAdvField(advance).c_str());
  std::string line = buf;
  line.resize(kTimeCodeLength, ' ');  // a malformed DUT1 must not shift the marker
  line.back() = '*';
  return line;
}

const std::vector<std::string>& ActsService::HeaderLines() {
  static const std::vector<std::string> kLines = {
      "National Institute of Standards and Technology",
      "Telephone Time Service, Generator 3B",
      "Enter question mark \"?\" for HELP",
      "                         D  L D",
      " MJD  YR MO DA H  M  S  ST S UT1 msADV         <OTM>",
  };
  return kLines;
}

std::vector<std::string> ActsService::HelpLines(double call_length_s) {
  char hang_up[80];
  std::snprintf(hang_up, sizeof hang_up, "The service hangs up after %.0f seconds on line. Type ? again for this text.",
                call_length_s);
  std::vector<std::string> lines = {
      "",
      "HELP: one line a second, each naming the UTC moment its last character",
      "(the on-time marker, OTM) arrives:",
      "  MJD       Modified Julian Date of the UTC day",
      "  YR-MO-DA  UTC date        H:M:S  UTC time at the marker",
      "  DST       00 standard time, 50 daylight time (US rules); 51-99 and",
      "            01-49 count the days to the next change, plus one",
      "  LS        leap second at the end of this month: 0 none, 1 added, 2 taken",
      "  UT1       UT1 minus UTC in tenths of a second",
      "  msADV     how many milliseconds early the marker is sent",
      hang_up,
      "",
  };
  const auto& header = HeaderLines();
  lines.push_back(header[header.size() - 2]);
  lines.push_back(header[header.size() - 1]);
  return lines;
}

Nanos ActsService::TimeOfUtcSecond(std::int64_t utc_s) const { return utc_s * kSecond - utc_at_zero_ns_; }

std::int64_t ActsService::UtcSecondAt(Nanos t) const { return FloorDiv(utc_at_zero_ns_ + t, kSecond); }

void ActsService::Start(vpc::LinePort& port, const TraceSink& sink, std::function<void(std::uint8_t)> send,
                        std::function<void()> hang_up) {
  Stop();
  port_ = &port;
  sink_ = sink;
  send_ = std::move(send);
  hang_up_ = std::move(hang_up);
  active_ = true;
  raw_next_ = 0;
  auto& sched = port.scheduler();

  if (config_.header) {
    std::vector<std::string> lines = {""};  // the banner starts on a line of its own
    for (const auto& line : HeaderLines()) lines.push_back(line);
    SendLines(lines);
  }

  hangup_event_ = sched.After(std::llround(config_.call_length_s * static_cast<double>(kSecond)), guard_.Wrap([this] {
    hangup_event_ = 0;
    auto hang_up = hang_up_;
    Stop();
    if (hang_up) hang_up();
  }));

  ScheduleFirstLine();
}

void ActsService::SendLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!line.empty()) sink_.Event("service_line").Str("text", line);
    text += line + "\r\n";
  }
  Send(text);
}

void ActsService::ScheduleFirstLine() {
  // The first whole second by which everything already on its way (the
  // modem's CONNECT, the banner or help) and a whole line can be through.
  const Nanos ct = port_->CharacterTime();
  const Nanos ready = port_->scheduler().Now() +
                      static_cast<Nanos>(port_->PendingToComputer() + kTimeCodeLength + kBodySlackCharacters) * ct +
                      kBodySlack;
  ScheduleLine(TimeOfUtcSecond(UtcSecondAt(ready - 1) + 1));
}

void ActsService::FromCaller(std::uint8_t byte) {
  if (active_ && byte == '?') help_asked_ = true;
}

void ActsService::Stop() {
  if (port_) {
    auto& sched = port_->scheduler();
    sched.Cancel(line_event_);
    sched.Cancel(marker_event_);
    sched.Cancel(hangup_event_);
  }
  line_event_ = marker_event_ = hangup_event_ = 0;
  active_ = false;
  help_asked_ = false;
}

void ActsService::Send(const std::string& bytes) {
  for (char c : bytes) send_(static_cast<std::uint8_t>(c));
}

bool ActsService::ShortCode() const { return port_->BitRate() < kFullCodeRateMin; }

std::string ActsService::ShortTimeCode(std::int64_t utc_s, const ServiceConfig& config) {
  return TimeCode(utc_s, config, 0).substr(0, 28) + " *";
}

bool ActsService::PeekLine(Nanos marker_at, std::string& text) const {
  if (!config_.raw_lines.empty()) {
    if (raw_next_ < config_.raw_lines.size()) text = config_.raw_lines[raw_next_];
    else if (config_.raw_repeat_last) text = config_.raw_lines.back();
    else return false;
  } else if (ShortCode()) {
    text = ShortTimeCode(UtcSecondAt(marker_at), config_);
  } else {
    text = TimeCode(UtcSecondAt(marker_at), config_, port_->CharacterTime());
  }
  return true;
}

Nanos ActsService::BodyTime(Nanos marker_at) const {
  std::string text;
  const std::size_t length = PeekLine(marker_at, text) ? std::max<std::size_t>(text.size(), 1) : 1;
  return marker_at - static_cast<Nanos>(length + kBodySlackCharacters) * port_->CharacterTime() - kBodySlack;
}

void ActsService::ScheduleLine(Nanos marker_at) {
  // The short code comes on even seconds only.
  if (ShortCode() && FloorMod(UtcSecondAt(marker_at), 2) != 0) marker_at += kSecond;
  line_event_ = port_->scheduler().At(BodyTime(marker_at), guard_.Wrap([this, marker_at] { SendBody(marker_at); }));
}

void ActsService::SendBody(Nanos marker_at) {
  line_event_ = 0;
  if (help_asked_) {
    help_asked_ = false;
    SendLines(HelpLines(config_.call_length_s));
    ScheduleFirstLine();
    return;
  }
  auto& sched = port_->scheduler();
  const Nanos ct = port_->CharacterTime();
  const Nanos interval = ShortCode() ? 2 * kSecond : kSecond;

  // A line names the second at which its marker arrives. When the wire is
  // still busy (the rest of a garbage burst, say) the marker could not make
  // this second: the line waits for the next second it can meet.
  std::string text;
  const bool have_line = PeekLine(marker_at, text);
  const Nanos body_ct = static_cast<Nanos>(text.empty() ? 0 : text.size() - 1) * ct;
  const Nanos through = sched.Now() + static_cast<Nanos>(port_->PendingToComputer()) * ct + body_ct + kBodySlack;
  if (through > marker_at - ct) {
    ScheduleLine(TimeOfUtcSecond(UtcSecondAt(through + ct - 1) + 1));
    return;
  }

  if (garbage_rng_.Chance(garbage_rate_)) {
    // A burst longer than any line buffer, with nothing in it that ends a
    // line or marks a second.
    const auto count = garbage_rng_.Between(garbage_min_bytes_, garbage_max_bytes_);
    sink_.Event("fault").Str("kind", "garbage").Int("bytes", count);
    std::string burst;
    burst.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      char c;
      do c = static_cast<char>(garbage_rng_.Between(0x20, 0x7E));
      while (c == '*' || c == '#');
      burst.push_back(c);
    }
    Send(burst);
    ScheduleLine(marker_at + interval);
    return;
  }

  if (!have_line) return;  // out of raw lines: quiet until the hang-up
  if (!config_.raw_lines.empty()) ++raw_next_;
  sink_.Event("service_line").Str("text", text);
  // The marker and the line end go when the marker can land on its second;
  // a wire still busy then (bytes the line's faults added) would make it
  // late, so the line ends without it.
  std::string tail = "\r\n";
  if (!text.empty()) {
    tail.insert(tail.begin(), text.back());
    text.pop_back();
    Send(text);
  }
  const bool has_marker = tail.size() == 3;
  marker_event_ = sched.At(marker_at - ct, guard_.Wrap([this, tail, has_marker] {
    marker_event_ = 0;
    if (has_marker && port_->PendingToComputer() > 0) {
      sink_.Event("marker_withheld").Int("pending", static_cast<std::int64_t>(port_->PendingToComputer()));
      Send("\r\n");
      return;
    }
    Send(tail);
  }));
  ScheduleLine(marker_at + interval);
}

}  // namespace sim
