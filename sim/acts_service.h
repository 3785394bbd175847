// The far end of the call: NIST's Automated Computer Time Service as a
// caller sees it. After the modems connect it sends its banner and column
// headers, then one 50-character time-code line a second (below 1200 bit/s
// a short code every two seconds), and hangs up after a fixed time on line.
//
// Timing is the point of the service. A line names the UTC second at which
// its on-time marker (its last character, "*") arrives at the caller. The
// marker is handed to the line one character time before that second, so
// that on an idle wire its last bit lands exactly on the second; the rest of
// the line is handed early enough to be through before then. The advance is
// printed in the line's msADV field. A wire still busy when a line is due
// (after a garbage burst) moves the line to the next second its marker can
// meet; one still busy when the marker is due (bytes the line's faults
// added) makes the service leave the marker out of that line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/rng.h"
#include "sim/trace_sink.h"
#include "sim/world_config.h"
#include "util/life_guard.h"
#include "vpc/line.h"

namespace sim {

class ActsService {
 public:
  ActsService(const ServiceConfig& config, const FaultConfig& faults, std::uint64_t seed,
              std::int64_t utc_at_zero_ns);

  // The 50-character time code whose marker arrives at UTC second `utc_s`
  // (seconds since the Unix epoch), with the marker sent `advance` early.
  static std::string TimeCode(std::int64_t utc_s, const ServiceConfig& config, vpc::Nanos advance);
  // The short code of the 300 bit/s service for UTC second `utc_s`: the
  // first 28 characters of the full line (MJD, date, time, daylight-saving
  // code, leap second notice), a blank and the marker.
  static std::string ShortTimeCode(std::int64_t utc_s, const ServiceConfig& config);
  // The msADV field for an advance: milliseconds as ddd.d, e.g. "004.2".
  static std::string MsAdvField(vpc::Nanos advance);
  // The banner and column-header lines, without line ends.
  static const std::vector<std::string>& HeaderLines();
  // What a "?" from the caller brings, without line ends: a few lines on the
  // time code, then the column headers again. `call_length_s` is named.
  static std::vector<std::string> HelpLines(double call_length_s);

  // A call has connected: start talking. `send` puts a byte on the line
  // toward the caller; `hang_up` is called when the service ends the call.
  void Start(vpc::LinePort& port, const TraceSink& sink, std::function<void(std::uint8_t)> send,
             std::function<void()> hang_up);
  // A byte from the caller. "?" asks for help: it goes out in place of the
  // next time-code line, and the lines go on at the first second after it
  // that a whole line can meet. Anything else is ignored.
  void FromCaller(std::uint8_t byte);
  // The call has ended from the caller's side (or the line): stop at once.
  void Stop();
  bool active() const { return active_; }

 private:
  void Send(const std::string& bytes);
  // Below this rate the service sends its short code every two seconds.
  static constexpr std::uint32_t kFullCodeRateMin = 1200;
  bool ShortCode() const;
  // The line whose marker is to arrive at `marker_at`, without using it up;
  // false when the raw lines have run out.
  bool PeekLine(vpc::Nanos marker_at, std::string& text) const;
  // When the body of that line must start so it is through before its marker.
  vpc::Nanos BodyTime(vpc::Nanos marker_at) const;
  void ScheduleLine(vpc::Nanos marker_at);
  void SendBody(vpc::Nanos marker_at);
  // Sends `lines`, each ended by CR LF.
  void SendLines(const std::vector<std::string>& lines);
  // Schedules the first time-code line that can follow what is on its way.
  void ScheduleFirstLine();
  // The scheduler time at which UTC reaches whole second `utc_s`, and back.
  vpc::Nanos TimeOfUtcSecond(std::int64_t utc_s) const;
  std::int64_t UtcSecondAt(vpc::Nanos t) const;

  ServiceConfig config_;
  double garbage_rate_;
  int garbage_min_bytes_;
  int garbage_max_bytes_;
  Rng garbage_rng_;
  std::int64_t utc_at_zero_ns_;

  vpc::LinePort* port_ = nullptr;
  TraceSink sink_;
  std::function<void(std::uint8_t)> send_;
  std::function<void()> hang_up_;
  bool active_ = false;
  bool help_asked_ = false;
  std::size_t raw_next_ = 0;
  vpc::Scheduler::EventId line_event_ = 0;
  vpc::Scheduler::EventId marker_event_ = 0;
  vpc::Scheduler::EventId hangup_event_ = 0;
  util::LifeGuard guard_;
};

}  // namespace sim
