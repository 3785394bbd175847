#include "tests/support/whole_run.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "app/driver.h"
#include "sim/world.h"
#include "sim/world_on_demand.h"

namespace testing_support {
namespace {

// How early or late a set clock may be against the true local time. The
// program sets the marker's whole second a moment after the marker
// arrived: a little behind, by less than one character time of the sweep's
// 2400 bit/s line (ten bits). DOS then keeps that time as a timer tick
// count, rounded down to a whole tick, while the timer keeps its phase: the
// clock (here to the nanosecond, phase included) lands anywhere within one
// tick (86400 s / 0x1800B0, under 55 ms) either side of the time set. Any
// error in the time code, the offset or the program's arithmetic is a
// hundredth of a second or more beyond these bounds only if it is wrong by
// under 60 ms, which no such error can be: they come in whole seconds.
constexpr double kTick_s = 86400.0 / 0x1800B0;
constexpr double kEarliestError_s = -10.0 / 2400 - kTick_s;
constexpr double kLatestError_s = 0.001 + kTick_s;
// A '*' that line noise inserts just before the real marker ends the line
// one character early: the clock is then set up to one character time
// further ahead, which no error in the time code or the arithmetic can give.
constexpr double kCharacter_s = 10.0 / 2400;

const char* const kFatalStopText = " in module MODEMCLK at address ";

}  // namespace

std::string WholeRunOutcome::Faults() const {
  std::string out;
  auto add = [&out](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
  if (time_limit) add("ran into the time limit");
  if (!restored) add("machine not restored: " + differences);
  if (!console_ends_crlf) add("console does not end with CR LF");
  if (internal_error) add("a broken internal invariant (Internal error)");
  if (!clock_right) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "clock set %.3f s from the true local time", clock_error_s);
    add(clock_changed ? buf : "clock reported set but unchanged");
  }
  if (!status_matches) add("exit status " + std::to_string(status) + " does not match the way out");
  if (!device_faults.empty()) add(device_faults);
  return out;
}

WholeRunOutcome RunWhole(const WholeRun& run) {
  const std::int64_t utc0 = *run.world.utc_start_ns;
  vpc::MachineOptions o;
  o.time_limit = run.time_limit;
  o.idle_hints = run.idle_hints;
  o.dos_clock_start = vpc::DateTimeFromNanos(sim::PcLocalNanos(run.world, utc0));
  vpc::Machine machine(o);
  if (run.has_settings) machine.AddFile("MODEMCLK.CFG", vpc::MemoryFile{run.settings});
  std::unique_ptr<sim::WorldOnDemand> worlds[4];
  for (int i = 0; i < 4; ++i) {
    worlds[i] = std::make_unique<sim::WorldOnDemand>(run.world, utc0, nullptr);
    machine.AttachLine(i + 1, worlds[i].get());
  }
  machine.SetCommandTail(run.tail.empty() ? "" : " " + run.tail);
  // The DOS clock as wall-clock nanoseconds less virtual time: constant
  // while the clock runs on, moved by setting it.
  const std::int64_t base0 = machine.DosClockWallNanos() - machine.Now();
  app::ResetProgramState();
  vpc::RunResult r = machine.Run([] { app::ModemClockMain(); });
  for (int i = 0; i < 4; ++i) machine.AttachLine(i + 1, nullptr);
  const std::string device_faults = machine.board().DeviceFaults();

  WholeRunOutcome out;
  out.status = r.status;
  out.time_limit = r.time_limit;
  out.restored = r.restored;
  out.differences = r.differences;
  out.device_faults = device_faults;
  out.console = machine.console();
  out.virtual_ns = machine.Now();
  out.console_ends_crlf = out.console.size() >= 2 && out.console.compare(out.console.size() - 2, 2, "\r\n") == 0;
  out.fatal_stop = out.console.find(kFatalStopText) != std::string::npos;
  out.internal_error = out.console.find("\r\nInternal error" + std::string(kFatalStopText)) != std::string::npos;
  out.clock_reported_set = out.console.find("Time and Date have been set") != std::string::npos;
  const std::int64_t base = machine.DosClockWallNanos() - machine.Now();
  out.clock_changed = base != base0;

  // The true local time on the program's own terms: UTC less the offset of
  // its settings, plus an hour when the daylight-saving code may call for it.
  if (out.clock_changed || out.clock_reported_set) {
    out.clock_right = false;
    if (out.clock_changed && run.offset_s) {
      double best = 1e18;
      for (int daylight = 0; daylight <= (run.daylight_allowed ? 1 : 0); ++daylight) {
        const std::int64_t truth = utc0 - (*run.offset_s - daylight * 3600) * vpc::kSecond;
        const double error = static_cast<double>(base - truth) / vpc::kSecond;
        if (std::fabs(error) < std::fabs(best)) best = error;
      }
      out.clock_error_s = best;
      out.clock_right = out.clock_reported_set && best >= kEarliestError_s && best <= kLatestError_s;
      out.marker_early = out.clock_reported_set && best > kLatestError_s && best <= kLatestError_s + kCharacter_s;
      if (out.marker_early) out.clock_right = true;
    }
  }
  // Each way out has its own message and exit status.
  struct WayOut {
    const char* message;
    int status;
  };
  static const WayOut kWaysOut[] = {
      {"Time and Date have been set\r\n", 0},  {"Not specified day. Call not made.\r\n", 0},
      {"Can't find MODEMCLK.CFG\r\n", 1},      {"No response from modem.\r\n", 2},
      {"No connection made.\r\n", 3},          {"No valid time code received.\r\n", 4},
  };
  int expected = -1;
  if (out.fatal_stop) {
    expected = 255;
  } else {
    for (const WayOut& way : kWaysOut)
      if (out.console.find(way.message) != std::string::npos) {
        expected = way.status;
        break;
      }
  }
  out.status_matches = out.status == expected;
  return out;
}

sim::WorldConfig FaultyWorld(std::uint64_t seed) {
  sim::WorldConfig w = sim::DefaultWorld();
  w.utc_start_ns = (core::DaysFromCivil(2026, 12, 16) * 86400LL + 15 * 3600) * 1000000000LL;
  w.faults.seed = seed;
  w.faults.noise_rate = 0.01;
  w.faults.lost_rate = 0.01;
  w.faults.repeat_rate = 0.01;
  w.faults.xoff_rate = 0.005;
  w.faults.silent_rate = 0.1;
  w.faults.lower_case_rate = 0.1;
  w.faults.late_carrier_rate = 0.3;
  w.faults.dropped_carrier_rate = 0.2;
  w.faults.garbage_rate = 0.2;
  // Dial outcomes vary with the seed too.
  const sim::DialOutcome kinds[] = {sim::DialOutcome::kConnect, sim::DialOutcome::kBusy,
                                    sim::DialOutcome::kNoAnswer, sim::DialOutcome::kNoDialTone,
                                    sim::DialOutcome::kSilent};
  w.exchange.outcomes = {kinds[seed % 5], kinds[(seed / 5) % 5], sim::DialOutcome::kConnect};
  return w;
}

WholeRun SweepRun(std::uint64_t seed) {
  WholeRun run;
  run.world = FaultyWorld(seed);
  // The example settings: COM2, 2400 bit/s, five hours behind UTC with the
  // daylight-saving code honoured, a one-second exit pause.
  run.settings = "2\r\n0\r\n2400\r\nE1V1\r\nATDT1,3034944774\r\n05:00:00\r\n1\r\n1\r\n";
  run.offset_s = 5 * 3600;
  // 16 December: standard time, whatever the code says.
  run.daylight_allowed = false;
  return run;
}

std::string WorldFileText(const sim::WorldConfig& w) {
  std::string out;
  char buf[160];
  out += "# Replays one run of the sweep: put the sweep's MODEMCLK.CFG in the current\n"
         "# directory and run  modemclk --world=<this file> --fast\n";
  out += "[exchange]\noutcomes = [";
  for (std::size_t i = 0; i < w.exchange.outcomes.size(); ++i)
    out += (i ? ", \"" : "\"") + std::string(sim::OutcomeName(w.exchange.outcomes[i])) + "\"";
  out += "]\n\n[clock]\n";
  if (w.utc_start_ns) {
    const std::int64_t s = *w.utc_start_ns / vpc::kSecond;
    int y, mo, d;
    core::CivilFromDays(s / 86400, y, mo, d);
    std::snprintf(buf, sizeof buf, "utc_start = \"%04d-%02d-%02dT%02lld:%02lld:%02lldZ\"\n", y, mo, d,
                  static_cast<long long>(s % 86400 / 3600), static_cast<long long>(s % 3600 / 60),
                  static_cast<long long>(s % 60));
    out += buf;
  }
  const sim::FaultConfig& f = w.faults;
  std::snprintf(buf, sizeof buf, "\n[faults]\nseed = %llu\n", static_cast<unsigned long long>(f.seed));
  out += buf;
  const std::pair<const char*, double> rates[] = {
      {"noise_rate", f.noise_rate},         {"lost_rate", f.lost_rate},
      {"repeat_rate", f.repeat_rate},       {"xoff_rate", f.xoff_rate},
      {"silent_rate", f.silent_rate},       {"lower_case_rate", f.lower_case_rate},
      {"late_carrier_rate", f.late_carrier_rate}, {"dropped_carrier_rate", f.dropped_carrier_rate},
      {"garbage_rate", f.garbage_rate}};
  for (const auto& [key, value] : rates) {
    std::snprintf(buf, sizeof buf, "%s = %.17g\n", key, value);
    out += buf;
  }
  return out;
}

}  // namespace testing_support
