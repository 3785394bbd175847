// What starting the program costs: the CPU (user and system, from the
// kernel's accounting of each finished child) of `modemclk --version` and of
// a whole `modemclk --fast` clock-setting run against /bin/true, run in turn
// so the three share the host's load. Prints min, median and max of each
// over the repeats, and the medians' ratios to /bin/true. Goals: --version
// within 1.3 times /bin/true, the whole run under 1 ms.
//
// Usage: startup_bench [REPEATS]   (default 200)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// CPU seconds the child used, or -1 when it could not be run or failed.
double ChildCpu(const std::vector<std::string>& argv, const std::string& dir) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

struct Series {
  const char* name;
  std::vector<std::string> argv;
  std::string dir;
  std::vector<double> cpu;
  int failed = 0;
  double Median() const { return cpu.empty() ? 0 : cpu[cpu.size() / 2]; }
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  char dir_template[] = "/tmp/modemclk-startup-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string d = dir;
  // The example settings (COM2, 2400 bit/s, five hours behind UTC, no exit
  // pause) and a world fixed in time, so every run is the same.
  std::ofstream(d + "/MODEMCLK.CFG", std::ios::binary)
      << "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n";
  std::ofstream(d + "/world.toml") << "[clock]\nutc_start = \"2026-12-16T15:00:00Z\"\n";

  Series series[] = {
      {"/bin/true", {"/bin/true"}, "", {}},
      {"modemclk --version", {MODEMCLK_BINARY, "--version"}, "", {}},
      {"modemclk --fast (clock set)", {MODEMCLK_BINARY, "--fast", "--world=world.toml"}, d, {}},
  };
  // A warm-up of each, then the repeats in turn.
  for (Series& s : series) ChildCpu(s.argv, s.dir);
  for (int i = 0; i < repeats; ++i)
    for (Series& s : series) {
      const double cpu = ChildCpu(s.argv, s.dir);
      if (cpu < 0) ++s.failed;
      else s.cpu.push_back(cpu);
    }
  unlink((d + "/MODEMCLK.CFG").c_str());
  unlink((d + "/world.toml").c_str());
  rmdir(dir);

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("start-up CPU (user + system, each child's own), %d runs each in turn; load average %.2f on %ld cores\n",
              repeats, load[0], sysconf(_SC_NPROCESSORS_ONLN));
  for (Series& s : series) {
    std::sort(s.cpu.begin(), s.cpu.end());
    if (s.cpu.empty()) {
      std::printf("  %-28s no run succeeded\n", s.name);
      continue;
    }
    std::printf("  %-28s min %7.1f us, median %7.1f us, max %7.1f us", s.name, s.cpu.front() * 1e6,
                s.Median() * 1e6, s.cpu.back() * 1e6);
    if (s.failed) std::printf(" (%d runs failed)", s.failed);
    std::printf("\n");
  }
  const double base = series[0].Median();
  if (base > 0) {
    std::printf("  --version, median against /bin/true: x%.2f (goal <= 1.3)\n", series[1].Median() / base);
    std::printf("  whole clock-setting run, median: %.0f us CPU (goal < 1000), x%.2f /bin/true\n",
                series[2].Median() * 1e6, series[2].Median() / base);
  }
  return 0;
}
