// Benchmarks of the virtual PC and the simulated world. They print figures
// and never fail on speed.
//
//  1. Virtual pacing speed: simulated seconds per host CPU second, on the
//     slowest run there is (ten failed dialing attempts, then the exit pause)
//     and on a run that sets the clock.
//  2. Real pacing cost: host CPU used per second of a real-paced run while
//     the program waits (and, for comparison, over whole runs).
//  3. Setting accuracy: in real pacing, the DOS clock minus the true local
//     time right after the program has set it.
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

struct Measure {
  int status = 0;
  double simulated_s = 0, cpu_s = 0, wall_s = 0;
  double clock_error_ms = 0;  // DOS clock minus true local time at the end
  double startup_cpu_s = 0;   // building the machine and the world, before the run
  std::string console;
};

Measure RunOnce(sim::WorldConfig world, vpc::Pacing pacing, int exit_pause, bool idle_hints = true,
                bool console_to_stdout = false) {
  const double startup0 = CpuSeconds();
  std::int64_t utc0 = world.utc_start_ns ? *world.utc_start_ns : host::HostUtcNs();
  vpc::MachineOptions o;
  o.pacing = pacing;
  o.dos_clock_start = vpc::DateTimeFromNanos(sim::PcLocalNanos(world, utc0));
  o.time_limit = 48LL * 3600 * vpc::kSecond;
  o.idle_hints = idle_hints;
  o.console_to_stdout = console_to_stdout;
  vpc::Machine m(o);
  m.AddFile("MODEMCLK.CFG", vpc::MemoryFile{Settings(exit_pause)});
  sim::World w(world, utc0, nullptr);
  m.AttachLine(2, &w);
  app::ResetProgramState();
  Measure r;
  r.startup_cpu_s = CpuSeconds() - startup0;
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  vpc::RunResult result = m.Run([] { app::ModemClockMain(); });
  r.cpu_s = CpuSeconds() - cpu0;
  r.wall_s = WallSeconds() - wall0;
  r.simulated_s = static_cast<double>(m.Now()) / vpc::kSecond;
  r.status = result.status;
  r.console = m.console();
  sim::WorldConfig truth = world;
  truth.pc.error_s = 0;
  std::int64_t true_local = sim::PcLocalNanos(truth, utc0 + m.Now());
  r.clock_error_ms = static_cast<double>(m.DosClockWallNanos() - true_local) / 1e6;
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

void PrintDosProgramSize() {
  constexpr long kBudget = 16 * 1024;
  const long size = FileSize(MODEMCLK_COM_PATH);
  if (size < 0) {
    std::printf("MODEMCLK.COM: not built (%s)\n", MODEMCLK_COM_PATH);
    return;
  }
  std::printf("MODEMCLK.COM size: %ld bytes of a %ld-byte budget (%.1f %%); unpacked image %ld bytes\n", size,
              kBudget, 100.0 * static_cast<double>(size) / kBudget, FileSize(MODEMCLK_IMAGE_PATH));
}

// modemclk_bench [virtual|real]: only the virtual-pacing or the real-pacing
// figures; both without an argument.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const bool virtual_figures = only != "real", real_figures = only != "virtual";
  std::printf("MODEMCLK benchmarks\n\n");
  PrintDosProgramSize();

  sim::WorldConfig fixed = sim::DefaultWorld();
  fixed.utc_start_ns = (vpc::DaysFromCivil(2026, 12, 16) * 86400LL + 15 * 3600) * 1000000000LL;

  // 1. Virtual pacing speed. Each figure is over the run alone; building
  // the machine and the world is given apart. Every run is made twice in
  // turn, with the program's idle hints taken as plain calls and with them
  // let time pass, so that the two figures share the host's load; the
  // short runs are repeated and their fastest taken.
  if (virtual_figures) {
    struct Pair {
      double simulated_s = 0, cpu_off = 0, cpu_on = 0;
    };
    auto print = [](const char* what, const Pair& p) {
      std::printf("virtual pacing, %-36s %9.1f s simulated; without idle hints %.4f s CPU = %.0f, with them %.4f s CPU = "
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
        p.cpu_off = std::min(p.cpu_off, off.cpu_s);
        p.cpu_on = std::min(p.cpu_on, on.cpu_s);
        startup = on.startup_cpu_s;
      }
      return p;
    };
    double startup = 0;
    sim::WorldConfig worst = fixed;
    worst.exchange.outcomes = {sim::DialOutcome::kNoAnswer};
    print("10 failed dialings + exit pause:", best_of(worst, 10, startup));
    print("clock-setting run:", best_of(fixed, 10, startup));
    std::printf("  start-up (machine and world built, before each run): %.1f us CPU\n", startup * 1e6);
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
  }

  if (!real_figures) return 0;
  // 2. Real pacing cost while the program waits: for modem replies that
  // never come (a silent modem: five 4-second reads), and in the exit pause.
  {
    sim::WorldConfig silent = sim::DefaultWorld();
    silent.modem.silent = true;
    Measure m = RunOnce(silent, vpc::Pacing::kReal, 3);
    std::printf("real pacing cost while waiting (silent modem, then exit pause): %.4f s CPU over %.1f s = %.3f %% of a core (target <= 0.05 %%)\n",
                m.cpu_s, m.wall_s, 100.0 * m.cpu_s / m.wall_s);
  }

  // 3. Accuracy of the setting, in real pacing, with the console going to a
  // pipe as a redirected modemclk's does; the cost of whole clock-setting
  // runs (sending, receiving and waiting) as well.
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
    std::vector<double> errors;
    std::vector<int> failed;
    double cpu = 0, wall = 0;
    for (int i = 0; i < kRuns; ++i) {
      Measure m = RunOnce(sim::DefaultWorld(), vpc::Pacing::kReal, 0, true, saved_stdout >= 0);
      if (m.status != 0) {
        failed.push_back(m.status);
        continue;
      }
      errors.push_back(m.clock_error_ms);
      cpu += m.cpu_s;
      wall += m.wall_s;
    }
    if (saved_stdout >= 0) {
      dup2(saved_stdout, 1);
      close(saved_stdout);
      waitpid(drain, nullptr, 0);
    }
    for (int status : failed) std::printf("a real-paced run did not set the clock (status %d)\n", status);
    if (wall > 0)
      std::printf("real pacing cost of whole clock-setting runs: %.4f s CPU over %.1f s = %.3f %% of a core (target <= 0.1 %%)\n",
                  cpu, wall, 100.0 * cpu / wall);
    if (!errors.empty()) {
      double worst = 0;
      int within = 0;
      for (double e : errors) {
        worst = std::max(worst, std::fabs(e));
        if (std::fabs(e) <= 0.1) ++within;
      }
      std::vector<double> sorted = errors;
      std::sort(sorted.begin(), sorted.end());
      std::printf("setting accuracy, console to a pipe (DOS clock - true local time, ms):");
      for (double e : errors) std::printf(" %+.3f", e);
      std::printf("\n  within 0.1 ms: %d of %d runs; median %+.3f ms, worst |error| %.3f ms\n", within, kRuns,
                  sorted[sorted.size() / 2], worst);
    }
  }
  return 0;
}
