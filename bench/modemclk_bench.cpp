// Benchmarks of the virtual PC and the simulated world. They print figures
// and never fail on speed.
//
//  1. Virtual pacing speed: simulated seconds per host CPU second, on the
//     slowest runs there are (every way a call fails, then the exit pause),
//     on a run that sets the clock and over the fault sweep's first 1,000
//     seeds; and the CPU one received byte costs.
//  2. Real pacing cost: host CPU used per second of a real-paced run while
//     the program waits, and over whole clock-setting runs, by phase, with
//     the host's wake-ups; each real-paced clock-setting run is made with a
//     wake-up for every event and with events taken together (see
//     MachineOptions::real_wake_spacing), in turn, so the two share the
//     host's load.
//  3. Setting delay: in real pacing, machine time from the marker's arrival
//     at the UART (the end of its stop bit) to the program's DOS set-time
//     call, checked against the DOS clock the call left (tick rounding taken
//     out) against the true local time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
#include "dos/pack.h"
#include "host/session.h"
#include "sim/world.h"
#include "sim/world_config.h"
#include "tests/support/whole_run.h"
#include "vpc/machine.h"

namespace {


double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string Settings(int exit_pause) {
  return "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n" + std::to_string(exit_pause) + "\r\n";
}

long WakeUps() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

// Where a clock-setting run's host resources went, by phase: dialing (the
// start to the modem's CONNECT), the call (CONNECT to the DOS time set: the
// service's banner and lines at the line rate), the end (the time set to
// the program's end: date, report, hang-up, restoring the port).
struct PhaseMark {
  double cpu_s = 0, wall_s = 0;
  long wakes = 0;
};
PhaseMark MarkNow() { return PhaseMark{CpuSeconds(), WallSeconds(), WakeUps()}; }
constexpr int kPhases = 3;
const char* const kPhaseNames[kPhases] = {"dialing", "call (lines at 2400 bit/s)", "end"};

struct SettingFigures {
  vpc::Nanos marker_at = -1, set_at = -1;  // machine time
  // The DOS time the set-time call left, less the tick rounding the machine
  // recorded, against the true local time at that moment.
  vpc::Nanos clock_minus_true = 0;
  double host_marker_s = 0, host_set_s = 0;  // the host's monotonic clock then
  PhaseMark marks[kPhases + 1];
  int marks_taken = 0;
};

struct Measure {
  int status = 0;
  double simulated_s = 0, cpu_s = 0, wall_s = 0;
  double startup_cpu_s = 0;   // building the machine and the world, before the run
  long wakes = 0;             // the host's wake-ups (voluntary context switches)
  long received = 0;          // bytes the UART took in from the line
  std::string console;
};

Measure RunOnce(sim::WorldConfig world, vpc::Pacing pacing, int exit_pause, bool idle_hints = true,
                bool console_to_stdout = false, vpc::Nanos wake_spacing = vpc::MachineOptions{}.real_wake_spacing,
                SettingFigures* setting = nullptr) {
  const double startup0 = CpuSeconds();
  std::int64_t utc0 = world.utc_start_ns ? *world.utc_start_ns : host::HostUtcNs();
  vpc::MachineOptions o;
  o.pacing = pacing;
  o.dos_clock_start = vpc::DateTimeFromNanos(sim::PcLocalNanos(world, utc0));
  o.time_limit = 48LL * 3600 * vpc::kSecond;
  o.idle_hints = idle_hints;
  o.console_to_stdout = console_to_stdout;
  o.real_wake_spacing = wake_spacing;
  vpc::Machine m(o);
  m.AddFile("MODEMCLK.CFG", vpc::MemoryFile{Settings(exit_pause)});
  sim::World w(world, utc0, nullptr);
  m.AttachLine(2, &w);
  app::ResetProgramState();
  sim::WorldConfig truth = world;
  truth.pc.error_s = 0;
  std::string received;
  long received_bytes = 0;
  if (!setting)
    m.uart(2).on_receive = [&received_bytes, inner = m.uart(2).on_receive](std::uint8_t b, bool overrun) {
      ++received_bytes;
      inner(b, overrun);
    };
  if (setting) {
    // The marker's arrival: the UART takes the byte in at the end of its
    // stop bit, in machine time.
    m.uart(2).on_receive = [&m, &received, setting, inner = m.uart(2).on_receive](std::uint8_t b, bool overrun) {
      inner(b, overrun);
      if (b == '*') {
        setting->marker_at = m.Now();
        setting->host_marker_s = WallSeconds();
      }
      if (setting->marks_taken == 1) {
        received.push_back(static_cast<char>(b));
        if (received.find("CONNECT") != std::string::npos) setting->marks[setting->marks_taken++] = MarkNow();
      }
    };
    m.on_dos_clock_set = [&m, &truth, setting, utc0](bool date) {
      if (date || setting->set_at >= 0) return;
      setting->host_set_s = WallSeconds();
      setting->set_at = m.Now();
      const std::int64_t asked = m.DosClockWallNanos() - m.time_set_rounding();
      setting->clock_minus_true = asked - sim::PcLocalNanos(truth, utc0 + m.Now());
      if (setting->marks_taken == 2) setting->marks[setting->marks_taken++] = MarkNow();
    };
  }
  Measure r;
  r.startup_cpu_s = CpuSeconds() - startup0;
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  const long wakes0 = WakeUps();
  if (setting) setting->marks[setting->marks_taken++] = MarkNow();
  vpc::RunResult result = m.Run([] { app::ModemClockMain(); });
  r.cpu_s = CpuSeconds() - cpu0;
  r.wall_s = WallSeconds() - wall0;
  r.wakes = WakeUps() - wakes0;
  if (setting) {
    if (setting->marks_taken == 3) setting->marks[setting->marks_taken++] = MarkNow();
    m.on_dos_clock_set = nullptr;
  }
  r.simulated_s = static_cast<double>(m.Now()) / vpc::kSecond;
  r.received = received_bytes;
  r.status = result.status;
  r.console = m.console();
  m.AttachLine(2, nullptr);
  return r;
}

}  // namespace

// The size of the DOS program file against its budget, and of the image it
// unpacks to.
long FileSize(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

std::vector<std::uint8_t> FileBytes(const char* path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// Where the floating-point routines (dos/soft_float.cpp) lie in the image,
// as (offset, size) from the linker's map: the sections placed from their
// object, before the discarded ones are listed.
std::vector<std::pair<long, long>> SoftFloatSections(const char* map_path) {
  std::vector<std::pair<long, long>> sections;
  std::FILE* f = std::fopen(map_path, "r");
  if (!f) return sections;
  bool placed = false;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    const std::string text = line;
    if (text.rfind("Linker script and memory map", 0) == 0) placed = true;
    if (text.rfind("/DISCARD/", 0) == 0) break;
    if (!placed || text.find("dos_soft_float.cpp.o") == std::string::npos) continue;
    const std::size_t at = text.find("0x");
    unsigned long address = 0, size = 0;
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "%lx %lx", &address, &size) == 2 && size > 0 &&
        address >= 0x100)
      sections.emplace_back(static_cast<long>(address) - 0x100, static_cast<long>(size));
  }
  std::fclose(f);
  return sections;
}

void PrintDosProgramSize() {
  constexpr long kBudget = 16 * 1024;
  const long size = FileSize(MODEMCLK_COM_PATH);
  if (size < 0) {
    std::printf("MODEMCLK.COM: not built (%s)\n", MODEMCLK_COM_PATH);
    return;
  }
  const std::vector<std::uint8_t> image = FileBytes(MODEMCLK_IMAGE_PATH);
  std::printf("MODEMCLK.COM size: %ld bytes of a %ld-byte budget (%.1f %%); unpacked image %zu bytes\n", size,
              kBudget, 100.0 * static_cast<double>(size) / kBudget, image.size());
  // The routines' share of the image, and of the packed file: the image
  // packed without their bytes is that much shorter.
  std::vector<std::uint8_t> without;
  std::vector<bool> theirs(image.size(), false);
  long routines = 0;
  for (const auto& [offset, length] : SoftFloatSections(MODEMCLK_MAP_PATH)) {
    for (long i = offset; i < offset + length && i < static_cast<long>(image.size()); ++i) theirs[i] = true;
    routines += length;
  }
  for (std::size_t i = 0; i < image.size(); ++i)
    if (!theirs[i]) without.push_back(image[i]);
  const long packed_share =
      static_cast<long>(dos_pack::Pack(image).size()) - static_cast<long>(dos_pack::Pack(without).size());
  std::printf("MODEMCLK.COM floating-point routines: %ld bytes of the image (%.1f %%), about %ld bytes of the file "
              "(%.1f %%)\n",
              routines, 100.0 * routines / std::max<std::size_t>(image.size(), 1), packed_share,
              100.0 * packed_share / size);
}

// modemclk_bench [virtual|worlds|real]: only the virtual-pacing figures
// (worlds: without the sweep) or the real-pacing ones; all without an
// argument.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const bool virtual_figures = only != "real", real_figures = only != "virtual" && only != "worlds";
  std::printf("MODEMCLK benchmarks\n\n");
  PrintDosProgramSize();

  sim::WorldConfig fixed = sim::DefaultWorld();
  fixed.utc_start_ns = (core::DaysFromCivil(2026, 12, 16) * 86400LL + 15 * 3600) * 1000000000LL;

  // 1. Virtual pacing speed. Each figure is over the run alone; building
  // the machine and the world is given apart. Every run is made twice in
  // turn, with the program's idle hints taken as plain calls and with them
  // let time pass, so that the two figures share the host's load; the
  // short runs are repeated and their fastest taken.
  //
  // The worst runs are the ones that cover the most simulated time for the
  // least the program can do: every way a call can fail, each ending in the
  // exit pause. Each failed dial costs about the same CPU whatever its
  // outcome, so the outcome that covers the fewest simulated seconds (a busy
  // line) is the slowest.
  if (virtual_figures) {
    struct Pair {
      double simulated_s = 0, cpu_off = 0, cpu_on = 0;
      long received = 0;
      int status = 0;
    };
    auto print = [](const char* what, const Pair& p) {
      std::printf("virtual pacing, %-40s %9.1f s simulated; without idle hints %.4f s CPU = %.0f, with them %.4f s CPU = "
                  "%.0f simulated s per CPU s (x%.1f)\n",
                  what, p.simulated_s, p.cpu_off, p.simulated_s / p.cpu_off, p.cpu_on, p.simulated_s / p.cpu_on,
                  p.cpu_off / p.cpu_on);
    };
    auto best_of = [](const sim::WorldConfig& world, int repeats, double& startup) {
      Pair p;
      p.cpu_off = p.cpu_on = 1e9;
      for (int i = 0; i < repeats; ++i) {
        Measure off = RunOnce(world, vpc::Pacing::kVirtual, 5, false);
        Measure on = RunOnce(world, vpc::Pacing::kVirtual, 5, true);
        p.simulated_s = on.simulated_s;
        p.received = on.received;
        p.status = on.status;
        p.cpu_off = std::min(p.cpu_off, off.cpu_s);
        p.cpu_on = std::min(p.cpu_on, on.cpu_s);
        startup = on.startup_cpu_s;
      }
      return p;
    };
    double startup = 0;
    struct Worst {
      const char* name;
      sim::WorldConfig world;
    };
    std::vector<Worst> worst;
    {
      sim::WorldConfig w = fixed;
      w.exchange.outcomes = {sim::DialOutcome::kNoAnswer};
      worst.push_back({"10 unanswered dials + exit pause:", w});
      w.exchange.outcomes = {sim::DialOutcome::kBusy};
      worst.push_back({"10 busy dials + exit pause:", w});
      // The service hangs up before its first time code: CONNECT, then NO
      // CARRIER, and the program's wait for a time code.
      w = fixed;
      w.service.call_length_s = 0.5;
      worst.push_back({"CONNECT then NO CARRIER + exit pause:", w});
      // A service that sends nothing but garbage for the whole call.
      w = fixed;
      w.faults.garbage_rate = 1.0;
      worst.push_back({"garbage-only service + exit pause:", w});
    }
    double slowest = 1e18;
    const char* slowest_name = "";
    Pair garbage;
    for (const Worst& w : worst) {
      const Pair p = best_of(w.world, 10, startup);
      print(w.name, p);
      if (p.simulated_s / p.cpu_on < slowest) {
        slowest = p.simulated_s / p.cpu_on;
        slowest_name = w.name;
      }
      if (w.world.faults.garbage_rate > 0) garbage = p;
    }
    std::printf("  slowest worst run: %.0f simulated s per CPU s (%.*s; goal >= 2,000,000)\n", slowest,
                static_cast<int>(std::string(slowest_name).size()) - 1, slowest_name);
    const Pair setting = best_of(fixed, 10, startup);
    print("clock-setting run:", setting);
    std::printf("  clock-setting run: %.0f simulated s per CPU s (goal >= 300,000)\n", setting.simulated_s / setting.cpu_on);
    // The cost of one received byte, from the line through the UART, the
    // interrupt handler, the receive ring and the time-code reader: the
    // garbage-only run is almost all received bytes.
    if (garbage.received > 0)
      std::printf("  per received byte (garbage-only run, %ld bytes at 2400 bit/s, whole run): %.0f ns CPU\n",
                  garbage.received, 1e9 * garbage.cpu_on / static_cast<double>(garbage.received));
    std::printf("  start-up (machine and world built, before each run): %.1f us CPU\n", startup * 1e6);
    if (only == "worlds") return 0;
    // The fault sweep's first 1,000 seeds, start-up included.
    Pair sweep;
    for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
      testing_support::WholeRun run = testing_support::SweepRun(seed);
      run.idle_hints = false;
      double cpu0 = CpuSeconds();
      testing_support::RunWhole(run);
      sweep.cpu_off += CpuSeconds() - cpu0;
      run.idle_hints = true;
      cpu0 = CpuSeconds();
      sweep.simulated_s += static_cast<double>(testing_support::RunWhole(run).virtual_ns) / 1e9;
      sweep.cpu_on += CpuSeconds() - cpu0;
    }
    print("1,000-seed fault sweep:", sweep);
    std::printf("  1,000-seed fault sweep: %.0f simulated s per CPU s (goal >= 150,000)\n", sweep.simulated_s / sweep.cpu_on);
  }

  if (!real_figures) return 0;
  // 2. Real pacing cost while the program waits: for modem replies that
  // never come (a silent modem: five 4-second reads), and in the exit pause.
  {
    sim::WorldConfig silent = sim::DefaultWorld();
    silent.modem.silent = true;
    Measure m = RunOnce(silent, vpc::Pacing::kReal, 3);
    std::printf("real pacing cost while waiting (silent modem, then exit pause): %.4f s CPU over %.1f s = %.3f %% of a "
                "core (target <= 0.05 %%), %.1f wake-ups a second\n",
                m.cpu_s, m.wall_s, 100.0 * m.cpu_s / m.wall_s, m.wakes / m.wall_s);
  }

  // 2 and 3 over whole clock-setting runs, with the console going to a pipe
  // as a redirected modemclk's does: the cost (sending, receiving and
  // waiting) by phase, and the delay from the marker to the setting.
  {
    int pipe_fds[2];
    int saved_stdout = -1;
    pid_t drain = -1;
    std::fflush(stdout);
    if (pipe(pipe_fds) == 0) {
      drain = fork();
      if (drain == 0) {
        close(pipe_fds[1]);
        char buffer[4096];
        while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
        }
        _exit(0);
      }
      close(pipe_fds[0]);
      saved_stdout = dup(1);
      dup2(pipe_fds[1], 1);
      close(pipe_fds[1]);
    }
    constexpr int kRuns = 15;
    struct Config {
      const char* name;
      vpc::Nanos spacing;
      std::vector<SettingFigures> runs;
      std::vector<int> failed;
      double cpu = 0, wall = 0, startup = 0;
      long wakes = 0;
    } configs[2] = {{"a wake-up for every event", 0, {}, {}}, {"events taken together", vpc::MachineOptions{}.real_wake_spacing, {}, {}}};
    for (int i = 0; i < kRuns; ++i)
      for (Config& c : configs) {
        SettingFigures f;
        Measure m = RunOnce(sim::DefaultWorld(), vpc::Pacing::kReal, 0, true, saved_stdout >= 0, c.spacing, &f);
        if (m.status != 0 || f.set_at < 0 || f.marker_at < 0 || f.marks_taken != kPhases + 1) {
          c.failed.push_back(m.status);
          continue;
        }
        c.runs.push_back(f);
        c.cpu += m.cpu_s;
        c.wall += m.wall_s;
        c.wakes += m.wakes;
        c.startup = std::max(c.startup, m.startup_cpu_s);
      }
    if (saved_stdout >= 0) {
      dup2(saved_stdout, 1);
      close(saved_stdout);
      waitpid(drain, nullptr, 0);
    }
    std::printf("real pacing over %d whole clock-setting runs each way (console to a pipe, exit pause 0; start-up "
                "apart, at most %.0f us CPU a run):\n",
                kRuns, std::max(configs[0].startup, configs[1].startup) * 1e6);
    for (Config& c : configs) {
      for (int status : c.failed) std::printf("  %s: a run did not set the clock (status %d)\n", c.name, status);
      if (c.runs.empty() || c.wall <= 0) continue;
      std::printf("  %-26s %.4f s CPU over %.1f s = %.3f %% of a core (target <= 0.1 %%), %.1f wake-ups a second\n",
                  c.name, c.cpu, c.wall, 100.0 * c.cpu / c.wall, c.wakes / c.wall);
      for (int p = 0; p < kPhases; ++p) {
        double cpu = 0, wall = 0;
        long wakes = 0;
        for (const SettingFigures& f : c.runs) {
          cpu += f.marks[p + 1].cpu_s - f.marks[p].cpu_s;
          wall += f.marks[p + 1].wall_s - f.marks[p].wall_s;
          wakes += f.marks[p + 1].wakes - f.marks[p].wakes;
        }
        if (wall < 1) {
          // Too short for a share of a core to mean anything.
          std::printf("    %-28s %7.3f s, %.4f s CPU, %ld wake-ups\n", kPhaseNames[p], wall, cpu, wakes);
          continue;
        }
        std::printf("    %-28s %7.1f s, %.4f s CPU = %.3f %% of a core, %5ld wake-ups = %6.1f a second, %5.1f us CPU "
                    "a wake-up\n",
                    kPhaseNames[p], wall, cpu, 100.0 * cpu / wall, wakes, wakes / wall, wakes > 0 ? 1e6 * cpu / wakes : 0.0);
      }
    }
    if (configs[0].wall > 0 && configs[1].wall > 0 && configs[1].cpu > 0)
      std::printf("  whole-run CPU share, a wake-up per event / taken together: x%.1f; wake-ups x%.1f\n",
                  (configs[0].cpu / configs[0].wall) / (configs[1].cpu / configs[1].wall),
                  (static_cast<double>(configs[0].wakes) / configs[0].wall) /
                      (static_cast<double>(configs[1].wakes) / configs[1].wall));

    for (Config& c : configs) {
      if (c.runs.empty()) continue;
      std::vector<double> delays;
      int within = 0, clock_disagrees = 0;
      double host_worst = 0;
      std::printf("setting delay, %s: marker at the UART to DOS time set, machine time (ms):", c.name);
      for (const SettingFigures& f : c.runs) {
        const double d = static_cast<double>(f.set_at - f.marker_at) / 1e6;
        delays.push_back(d);
        if (std::fabs(d) <= 0.1) ++within;
        // The marker ends its second: the time set is its second, so the
        // clock then runs behind the true time by exactly the delay.
        if (std::llabs(f.clock_minus_true + (f.set_at - f.marker_at)) > vpc::kMicrosecond) ++clock_disagrees;
        host_worst = std::max(host_worst, f.host_set_s - f.host_marker_s);
        std::printf(" %.3f", d);
      }
      std::sort(delays.begin(), delays.end());
      std::printf("\n  within 0.1 ms: %d of %zu runs; median %.3f ms, worst %.3f ms; the DOS clock set (tick rounding "
                  "out) minus the true local time is minus the delay in %zu of %zu runs; the host's own clock saw at "
                  "most %.3f ms between the two (its lateness taken in by machine time)\n",
                  within, c.runs.size(), delays[delays.size() / 2], delays.back(), c.runs.size() - clock_disagrees,
                  c.runs.size(), host_worst * 1e3);
    }
  }
  return 0;
}
