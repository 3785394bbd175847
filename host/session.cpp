#include "host/session.h"

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/config.h"
#include "app/driver.h"
#include "host/settings_file.h"
#include "host/zone.h"
#include "host/line_error.h"
#include "host/line_tap.h"
#include "host/path_check.h"
#include "host/rfc2217_line.h"
#include "host/run_report.h"
#include "host/settings_check.h"
#include "host/tcp_line.h"
#include "host/tty_line.h"
#include "serial/com.h"
#include "sim/world.h"
#include "sim/world_on_demand.h"
#include "util/one_line_text.h"
#include "util/output_file.h"
#include "vpc/machine.h"

namespace host {
namespace {

// A --fast run that has not ended after this much virtual time is stuck (the
// longest legitimate run, ten failed dialings and the longest exit pause, is
// well under a day).
constexpr vpc::Nanos kFastTimeLimit = 48LL * 3600 * vpc::kSecond;


// The longest a marker is taken to have waited before the program set its
// clock from it: the queue toward the UART holds four seconds of a line.
constexpr vpc::Nanos kLateMax = 5 * vpc::kSecond;

// Host signals that stop the run: the program stops where it is, the trace
// gets its end, the terminal its settings.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_stop_signal = 0;

// The one way a stop signal is handled: the running program stops where it
// is (vpc::Machine::RequestInterrupt), and the run then ends as any run does,
// lines put back (each tty's settings and modem lines, its lock removed), the
// trace ended, the terminal restored, the summary written.
void OnStopSignal(int signal) {
  g_stop_signal = signal;
  vpc::Machine::RequestInterrupt(signal);
}

class HostSignals {
 public:
  HostSignals() {
    g_stop_signal = 0;
    tty_ = ::tcgetattr(0, &saved_tty_) == 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for a key ends with EINTR
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &action, &saved_[i]);
    // A trace on a pipe whose reader has gone gives a write error, not death.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
  }
  ~HostSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &saved_[i], nullptr);
    ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
  }
  // Puts the terminal back as it was when the run started.
  void RestoreTerminal() {
    if (tty_) ::tcsetattr(0, TCSANOW, &saved_tty_);
  }

 private:
  bool tty_ = false;
  termios saved_tty_{};
  struct sigaction saved_[3] {};
  struct sigaction saved_pipe_ {};
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Outside bytes a message quotes are written as \xNN: it stays one line.
void Report(const std::string& message) {
  std::fprintf(stderr, "modemclk: %s\n", util::OneLineText(message).c_str());
}

}  // namespace

std::int64_t HostUtcNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {

// The host's own clock as local time in its time zone (TZ), to the
// hundredth: where the PC's clock starts when its line is a real one.
vpc::DateTime HostLocalDateTime(std::int64_t utc_ns) {
  const time_t seconds = static_cast<time_t>(utc_ns / 1000000000LL);
  struct tm local {};
  localtime_r(&seconds, &local);
  vpc::DateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.hundredths = static_cast<int>(utc_ns % 1000000000LL / 10000000LL);
  return t;
}

// Under --set-host-clock the machine's clock is stepped only from a time
// that came over a real line: never on virtual time, never from the
// simulated world on the port the program uses. False with the reason.
bool RealSourceForStep(const Options& options, const SettingsCheck& settings, std::string& why) {
  if (options.fast) {
    why = "--set-host-clock steps the host's clock only from a real line: --fast runs on virtual time";
    return false;
  }
  // Without settings the program stops before it opens a port; with a port
  // of another address it finds no modem.
  const int com = settings.complete ? settings.com() : 0;
  if (com != 0 && options.com[com - 1].kind == LineKind::kSim) {
    why = "--set-host-clock steps the host's clock only from a real line: COM" + std::to_string(com) +
          ", the port MODEMCLK.CFG uses, is on the simulated world";
    return false;
  }
  return true;
}

// A stop signal that came before the run could start: said, and the run's
// status.
int StoppedBy(int signal) {
  Report(std::string("stopped by ") + SignalName(signal));
  return 128 + signal;
}

// ---- Before the run: what can refuse it, in the order it is checked --------

// The options against the settings and the paths: a step of the machine's
// clock only from a real line, outputs that land on no input, real lines on
// the port the settings use. The exit status of a refusal (said), or none.
std::optional<int> RefuseOptions(const Options& options, const SettingsCheck& settings, const HostClock& host_clock) {
  if (host_clock.StepsMachinesClock()) {
    std::string why;
    if (!RealSourceForStep(options, settings, why)) {
      Report(why);
      return kExitBadUsage;
    }
  }
  {
    std::string error;
    if (!CheckPaths(options, error)) {
      Report(error);
      return kExitBadUsage;
    }
  }
  std::string error;
  if (!CheckLinesAgainstSettings(settings, options, error)) {
    Report(error);
    return kExitBadUsage;
  }
  return std::nullopt;
}

// The simulated world: the default one, or the --world file read over it.
std::optional<int> LoadWorld(const Options& options, sim::WorldConfig& world) {
  world = sim::DefaultWorld();
  std::string error;
  if (!options.world_file.empty() && !sim::LoadWorldFile(options.world_file, world, error)) {
    Report(error);
    return kExitBadUsage;
  }
  return std::nullopt;
}

// Whether the host's clock can be done with as the run asks: the right to
// step it, and the settings' zone agreeing with TZ's where the host's clock
// is measured from the PC's (the PC's clock is kept in the settings' zone,
// the host's in TZ's). Offsets the program cannot read stop the run as the
// program does.
std::optional<int> RefuseForTheHostClock(const SettingsCheck& settings, const HostClock& host_clock) {
  {
    std::string why;
    if (!host_clock.Ready(why)) {
      Report("--set-host-clock: " + why);
      return kExitNoPermission;
    }
  }
  std::string why;
  if (host_clock.Measured() && settings.complete && settings.behind_utc_s &&
      !SettingsZoneAgrees(*settings.behind_utc_s, why)) {
    Report(why);
    return kExitZoneMismatch;
  }
  return std::nullopt;
}

// ---- Where the run's clocks start ----------------------------------------------

// The world's UTC at machine time 0. The world's UTC and the PC's clock agree
// through the world's PC clock settings (zone, daylight saving, error):
// whichever is fixed, the other follows from it.
std::int64_t StartUtcNs(const Options& options, const sim::WorldConfig& world, const HostClock& host_clock) {
  if (world.utc_start_ns) return *world.utc_start_ns;
  if (options.start) return sim::UtcFromPcLocal(world, vpc::NanosFromDateTime(*options.start));
  return host_clock.NowNs();
}

// The machine the program runs on, its DOS clock started where the options,
// the host's clock or the world say; none (said) when DOS could not hold
// that date.
std::optional<vpc::MachineOptions> MachineFor(const Options& options, const sim::WorldConfig& world,
                                              std::int64_t utc_ns, const HostClock& host_clock) {
  vpc::MachineOptions mo;
  mo.pacing = options.fast ? vpc::Pacing::kVirtual : vpc::Pacing::kReal;
  // On a real line the call is real, and so is the clock it corrects: the
  // PC's clock is the host's own, so the correction is the host clock's.
  // With the simulated world the world's PC clock (its zone and error) holds.
  bool real_line = false;
  for (const LineChoice& c : options.com) real_line = real_line || c.real();
  if (options.start) mo.dos_clock_start = *options.start;
  else if (real_line) mo.dos_clock_start = HostLocalDateTime(host_clock.NowNs());
  else mo.dos_clock_start = vpc::DateTimeFromNanos(sim::PcLocalNanos(world, utc_ns));
  if (mo.dos_clock_start->year < 1980 || mo.dos_clock_start->year > 2099) {
    std::fprintf(stderr, "modemclk: the PC clock would start in %d; DOS holds only 1980-2099\n",
                 mo.dos_clock_start->year);
    return std::nullopt;
  }
  if (options.fast) mo.time_limit = kFastTimeLimit;
  mo.console_to_stdout = true;
  mo.stdin_is_console = isatty(0) == 1;
  mo.stdout_is_console = isatty(1) == 1;
  mo.host_files = true;
  mo.host_keyboard = true;
  return mo;
}

// ---- The lines -------------------------------------------------------------------

// What is on each serial port: its backend, and the tap that watches what
// the program does on it.
class Lines {
 public:
  // Opens every line the options name, all before anything happens on any
  // of them: a busy device or an absent server is an error first. The exit
  // status of a failure (said), or none.
  std::optional<int> Open(const Options& options, const sim::WorldConfig& world, std::int64_t utc_ns,
                          vpc::Machine& machine) {
    for (int i = 0; i < 4; ++i) {
      const LineChoice& choice = options.com[i];
      std::string error;
      switch (choice.kind) {
        case LineKind::kNone:
          continue;
        case LineKind::kSim:
          backends_[i] = std::make_unique<sim::WorldOnDemand>(world, utc_ns, &machine.trace());
          break;
        case LineKind::kTty:
          backends_[i] = TtyLine::Open(choice.target, error);
          break;
        case LineKind::kRfc2217:
          backends_[i] = Rfc2217Line::Open(choice.target, error);
          break;
        case LineKind::kTcp:
          backends_[i] = TcpLine::Open(choice.target, error);
          break;
      }
      if (!backends_[i]) {
        // Stopped while a line was being opened (a slow server, say).
        if (g_stop_signal != 0) return StoppedBy(g_stop_signal);
        Report("COM" + std::to_string(i + 1) + ": " + error);
        return kExitLineUnavailable;
      }
    }
    return std::nullopt;
  }

  // Plugs every line into its port behind a tap.
  void Attach(vpc::Machine& machine) {
    for (int i = 0; i < 4; ++i) {
      if (!backends_[i]) continue;
      taps_[i] = std::make_unique<LineTap>(*backends_[i]);
      taps_[i]->host_now = [&machine] { return machine.Now() + machine.HostLag(); };
      machine.AttachLine(i + 1, taps_[i].get());
    }
  }

  // The port (0 for COM1) of the line the program used, the one it dialled
  // most on; -1 when it used none.
  int Used() const {
    int used = -1;
    for (int i = 0; i < 4; ++i) {
      const LineTap* t = taps_[i].get();
      if (t && t->used() && (used < 0 || t->dial_attempts() > taps_[used]->dial_attempts())) used = i;
    }
    return used;
  }
  const LineTap& tap(int port) const { return *taps_[port]; }

  // What the line the program used did, for the report.
  void Describe(const Options& options, RunFacts& facts) const {
    const int used = Used();
    if (used < 0) return;
    facts.dial_attempts = taps_[used]->dial_attempts();
    facts.line = LineName(options.com[used]);
    if (auto* host_line = dynamic_cast<HostLine*>(backends_[used].get())) facts.line_overrun = host_line->overrun();
  }

  // Unplugs and closes every line: each tty's settings and modem lines put
  // back, its lock removed.
  void PutBack(vpc::Machine& machine) {
    for (int i = 0; i < 4; ++i) machine.AttachLine(i + 1, nullptr);
    for (auto& t : taps_) t.reset();
    for (auto& b : backends_) b.reset();
  }

 private:
  std::unique_ptr<vpc::LineBackend> backends_[4];
  std::unique_ptr<LineTap> taps_[4];
};

// ---- The host's clock, watched from the DOS clock ---------------------------------

// Watches the program set the DOS clock: the time first, then the date.
// Once both are set it measures the host's clock against the time set and
// does with it what the run asks (leave it, read it, step it). It also
// keeps what the run did to the DOS clock, seen from outside the program.
class ClockWatch {
 public:
  ClockWatch(const Options& options, HostClock& host_clock, vpc::Machine& machine, const Lines& lines)
      : options_(options),
        host_clock_(host_clock),
        machine_(machine),
        lines_(lines),
        dos_base_start_(machine.DosClockNanos() - machine.Now()),
        host_at_start_(host_clock.NowNs()),
        host_action_(host_clock.Untouched()) {}

  void Start() {
    machine_.on_dos_clock_set = [this](bool date) {
      if (date) DateSet();
      else TimeSet();
    };
  }
  void Stop() {
    dos_base_end_ = machine_.DosClockNanos() - machine_.Now();
    machine_.on_dos_clock_set = nullptr;
  }

  bool date_set() const { return date_set_; }
  // The host's status instead of the program's, or 0.
  int host_status() const { return host_status_; }

  // What became of the DOS clock and the host's, for the report.
  void Describe(RunFacts& facts) const {
    if (time_set_) {
      facts.correction_ns = dos_base_end_ - dos_base_start_;
      facts.time_code = time_code_;
    }
    facts.host_offset_ns = host_offset_ns_;
    facts.rate_mismatch = time_set_ && rate_mismatch_;
    facts.host_action = host_action_;
  }

 private:
  void TimeSet() {
    time_set_ = true;
    date_set_ = false;
    time_set_at_ = machine_.Now();
    const int used = lines_.Used();
    if (used < 0) return;
    const LineTap& tap = lines_.tap(used);
    time_code_ = tap.last_time_code();
    marker_at_ = tap.last_time_code().empty() ? -1 : tap.last_marker_at();
    rate_mismatch_ = tap.last_marker_ahead() > LineTap::kMismatchAhead;
    from_real_line_ = options_.com[used].real() && !options_.fast;
  }

  void DateSet() {
    if (!time_set_) return;
    date_set_ = true;
    if (!host_clock_.Measured()) return;
    // The DOS clock holds hundredths and was set when the program got to
    // it; the time code's second began when its marker arrived.
    vpc::Nanos late = marker_at_ >= 0 ? time_set_at_ - marker_at_ : 0;
    // Negative when machine time, lagging the host's clock, had not yet
    // reached the moment the marker was read at.
    if (late <= -kLateMax || late >= kLateMax) late = 0;
    // DOS keeps the time as a timer tick count: the clock runs within a
    // tick of the time the program asked for, by time_set_rounding(). The
    // PC's clock is turned back into UTC by the offset the program applied,
    // so that in the hour that repeats when daylight saving ends the
    // reading it chose is the one taken.
    const std::int32_t applied_behind_s = machine_.time_set_behind_utc_s();
    const std::int64_t target = machine_.DosClockWallNanos() - machine_.time_set_rounding() + late +
                                static_cast<std::int64_t>(applied_behind_s) * vpc::kSecond;
    // In real pacing machine time may run behind the host's clock (events
    // taken together after a wake-up): the host's clock is read as it was
    // at machine time Now().
    const std::int64_t host_now =
        options_.fast ? host_at_start_ + machine_.Now() : host_clock_.NowNs() - machine_.HostLag();
    host_offset_ns_ = target - host_now;
    // The settings as the program read them (the file may have changed
    // since the host looked).
    const std::optional<std::int32_t> behind_s = SettingsBehindUtcS(app::callSettings);
    std::string why = "MODEMCLK.CFG's offset cannot be read";
    if (!behind_s || !AppliedOffsetAgrees(*behind_s, applied_behind_s, target, why)) {
      // The time the program set is not the host's zone's: whole hours off.
      host_action_ = "wrong-zone";
      host_status_ = kExitZoneMismatch;
      Report("the host's clock was left alone: " + why);
      return;
    }
    if (host_clock_.StepsMachinesClock() && !from_real_line_) {
      // Refused before the run; the settings file changed since.
      host_action_ = "not-set";
      host_status_ = kExitBadUsage;
      Report("the host's clock was left alone: the time did not come over a real line");
      return;
    }
    ClockOutcome outcome = host_clock_.Correct(*host_offset_ns_);
    host_action_ = outcome.word;
    host_status_ = outcome.status;
    if (!outcome.why.empty()) Report(outcome.why);
  }

  const Options& options_;
  HostClock& host_clock_;
  vpc::Machine& machine_;
  const Lines& lines_;
  const vpc::Nanos dos_base_start_;
  vpc::Nanos dos_base_end_ = 0;
  const std::int64_t host_at_start_;

  bool time_set_ = false, date_set_ = false;
  vpc::Nanos time_set_at_ = 0;
  std::string time_code_;
  vpc::Nanos marker_at_ = -1;
  bool rate_mismatch_ = false;
  bool from_real_line_ = false;  // the time code came over a real line
  std::optional<std::int64_t> host_offset_ns_;
  std::string host_action_;
  int host_status_ = 0;
};

// ---- The run and its report ------------------------------------------------------

struct ProgramRun {
  vpc::RunResult result;
  std::string line_error;  // a real line that failed during the run
};

// Runs the program with the command tail; a real line that fails stops it
// where it is.
ProgramRun RunProgram(vpc::Machine& machine, const std::string& command_tail) {
  machine.SetCommandTail(command_tail);
  machine.on_program_end = [](vpc::Trace::Record& record) { record.Int("rx_dropped", ComDroppedCount()); };
  app::ResetProgramState();
  ProgramRun run;
  try {
    run.result = machine.Run([] { app::ModemClockMain(); });
  } catch (const LineError& e) {
    run.line_error = e.message;
    // The program was stopped where it was; its trace still ends, saying why.
    machine.trace()
        .Event(machine.Now(), "end")
        .Int("status", kExitLineUnavailable)
        .Str("line_error", e.message);
  }
  return run;
}

// The run's status and way out: a signal, a failed line, the time limit or
// a failed trace before the host's clock, and that before the program's own.
void WayOutOf(const ProgramRun& run, bool trace_ok, const ClockWatch& watch, RunFacts& facts) {
  if (run.result.interrupted_by) {
    facts.status = run.result.status;
    facts.way_out = "interrupted";
  } else if (!run.line_error.empty()) {
    Report(run.line_error);
    facts.status = kExitLineUnavailable;
    facts.way_out = "line-error";
  } else if (run.result.time_limit) {
    std::fprintf(stderr, "modemclk: the program was still running after %lld hours of virtual time; stopped\n",
                 static_cast<long long>(kFastTimeLimit / vpc::kSecond / 3600));
    facts.status = kExitTimeLimit;
    facts.way_out = "time-limit";
  } else if (!trace_ok) {
    facts.status = kExitTraceError;
    facts.way_out = "trace-error";
  } else if (watch.host_status() != 0) {
    facts.status = watch.host_status();
    facts.way_out = WayOut(watch.host_status(), watch.date_set(), facts.dial_attempts);
  } else {
    facts.status = run.result.status;
    facts.way_out = WayOut(run.result.status, watch.date_set(), facts.dial_attempts);
  }
}

// Tells how the run went: the settings value the program stopped on (its
// own fatal line does not say), the summary line, the log line. The status.
int Tell(const Options& options, const SettingsCheck& settings, const RunFacts& facts) {
  if (facts.status == 255 || facts.status == 2)
    for (const std::string& line : settings.LinesFor(facts.status == 255 ? SettingsStop::kFatal : SettingsStop::kNoModem))
      std::fprintf(stderr, "%s\n", line.c_str());
  std::fputs(SummaryLine(facts).c_str(), stderr);
  if (!options.log_file.empty()) {
    std::string error;
    if (!AppendLog(options.log_file, facts, error)) Report(error);
  }
  return facts.status;
}

}  // namespace

int RunSession(const Options& options) {
  const std::unique_ptr<HostClock> host_clock =
      MakeHostClock(options.host_clock, SystemClockDriver(), options.max_step_ns);
  return RunSession(options, *host_clock);
}

int RunSession(const Options& options, HostClock& host_clock) {
  HostSignals signals;
  // The settings as the program will read them: the port it will use and
  // the zone it keeps the PC's clock in are known before anything runs, and
  // a stop on a value is named after the run.
  const SettingsCheck settings_check = CheckSettingsFile();
  if (g_stop_signal != 0) return StoppedBy(g_stop_signal);
  if (auto refused = RefuseOptions(options, settings_check, host_clock)) return *refused;
  sim::WorldConfig world;
  if (auto refused = LoadWorld(options, world)) return *refused;
  if (auto refused = RefuseForTheHostClock(settings_check, host_clock)) return *refused;

  const std::int64_t utc_ns = StartUtcNs(options, world, host_clock);
  const std::optional<vpc::MachineOptions> machine_options = MachineFor(options, world, utc_ns, host_clock);
  if (!machine_options) return kExitBadUsage;
  vpc::Machine machine(*machine_options);
  if (!options.trace_file.empty() && !machine.trace().OpenFile(options.trace_file)) {
    Report("cannot write the trace file '" + options.trace_file + "': " + util::OpenFailure(errno));
    return kExitBadUsage;
  }

  Lines lines;
  if (auto failed = lines.Open(options, world, utc_ns, machine)) return *failed;
  ClockWatch watch(options, host_clock, machine, lines);
  lines.Attach(machine);
  watch.Start();
  const ProgramRun run = RunProgram(machine, options.command_tail);
  watch.Stop();

  RunFacts facts;
  lines.Describe(options, facts);
  // The lines are put back before anything is reported.
  lines.PutBack(machine);
  const bool trace_ok = machine.trace().Close();
  if (run.result.interrupted_by) {
    signals.RestoreTerminal();
    Report(std::string("stopped by ") + SignalName(run.result.interrupted_by));
  }
  if (!trace_ok) {
    Report("writing the trace file '" + options.trace_file + "' failed: " +
           std::strerror(machine.trace().write_error()));
  }
  watch.Describe(facts);
  facts.end_utc_ns = host_clock.NowNs();
  WayOutOf(run, trace_ok, watch, facts);
  return Tell(options, settings_check, facts);
}

}  // namespace host
