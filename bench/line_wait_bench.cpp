// What waiting on a real line costs: modemclk in real pacing on a
// pseudo-terminal whose far end never answers, so the program spends its
// time waiting for the modem's OK. Prints the CPU the process used per wall
// second over a window of that wait (from the kernel's per-task CPU clock,
// /proc/PID/schedstat, in nanoseconds) and its voluntary context switches
// per second (how often it woke up). Goal: at most 0.1 % of a core.
//
// Usage: line_wait_bench [WINDOW_SECONDS]   (default 8)
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Nanoseconds the task has run on a CPU, and its voluntary switches.
bool TaskCpu(pid_t pid, std::uint64_t& cpu_ns, std::uint64_t& switches) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  if (!(sched >> cpu_ns)) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key)
    if (key == "voluntary_ctxt_switches:") return static_cast<bool>(status >> switches);
  return false;
}

// Reads and drops what the program sends, for `seconds`.
void Drain(int master, double seconds) {
  const double end = MonotonicSeconds() + seconds;
  char buf[256];
  while (MonotonicSeconds() < end) {
    while (read(master, buf, sizeof buf) > 0) {
    }
    usleep(50000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double window = argc > 1 ? std::atof(argv[1]) : 8.0;
  char dir[] = "/tmp/modemclk-linebench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  {
    std::ofstream cfg(std::string(dir) + "/MODEMCLK.CFG");
    cfg << "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n";
  }
  int master = -1, slave = -1;
  char name[64];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  fcntl(master, F_SETFL, O_NONBLOCK);
  const std::string line = std::string("--com2=") + name;

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(slave);
    close(master);
    setenv("TZ", "EST5", 1);
    setenv("MODEMCLK_LOCK_DIR", dir, 1);
    execl(MODEMCLK_BINARY, "modemclk", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Past the start and the DTR pulse: the program now sends AT and waits.
  Drain(master, 3.0);
  std::uint64_t cpu0 = 0, sw0 = 0, cpu1 = 0, sw1 = 0;
  const double t0 = MonotonicSeconds();
  const bool ok0 = TaskCpu(pid, cpu0, sw0);
  Drain(master, window);
  const double t1 = MonotonicSeconds();
  const bool ok1 = TaskCpu(pid, cpu1, sw1);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  close(slave);
  std::string rm = std::string("rm -rf ") + dir;
  if (std::system(rm.c_str()) != 0) {
  }
  if (!ok0 || !ok1) {
    std::fprintf(stderr, "line_wait_bench: cannot read the program's CPU clock\n");
    return 1;
  }
  const double wall = t1 - t0;
  const double cpu = static_cast<double>(cpu1 - cpu0) / 1e9;
  std::printf("waiting on a pty in real pacing, %.1f s window:\n", wall);
  std::printf("  CPU %.4f s = %.3f %% of a core (goal <= 0.1 %%)\n", cpu, 100.0 * cpu / wall);
  std::printf("  wake-ups (voluntary switches) %.0f per second\n", static_cast<double>(sw1 - sw0) / wall);
  return 0;
}
