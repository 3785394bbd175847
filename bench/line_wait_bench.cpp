// What a real line costs the host: modemclk in real pacing, the way a user
// runs it, against the simulated world served by modemclk-world.
//
// Whole calls, `modemclk --com2=LINE --query` from start to the clock read,
// over each kind of real line:
//   pty      modemclk-world --pty=LINK --modem (the world follows the rate
//            the program sets on its side, 2400 bit/s);
//   tcp      modemclk-world --tcp=PORT --modem (a raw stream, the world at
//            9600 bit/s: bytes come faster than the UART takes them);
//   rfc2217  ser2net (telnet(rfc2217) accepter, `chardelay: false`) in
//            front of modemclk-world --pty=LINK --modem.
// For each call: its wall time, the CPU the modemclk process used (user
// and system, from the kernel's accounting of the finished child, so
// start-up included) as a share of one core over that wall time, its
// voluntary context switches per wall second (how often it went to sleep
// and was woken), and the host offset --query reports (the service's clock
// is this host's, so it shows how well the on-time marker was timed).
// Goal: at most 0.05 % of a core on every line, the offset within a
// millisecond either way on a quiet host.
//
// Then the program waiting on a pseudo-terminal whose far end never
// answers (it waits for the modem's OK): CPU share and wake-ups per second
// over a window of that wait, from /proc.
//
// More than one modemclk may be named: each call is then made with each in
// turn, so that an earlier build and this one are compared in one run on
// the same host load.
//
// Usage: line_wait_bench [--calls=N] [--window=SECONDS] [MODEMCLK ...]
//        (defaults: 2 calls per line, an 8-second wait window, this
//        build's modemclk)
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Port 2, IRQ 3, 2400 bit/s, E1V1, five hours behind UTC (TZ=EST5 below),
// no exit pause: the settings the real-line tests use.
constexpr const char* kSettings = "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n";
constexpr double kCallLimitS = 90;

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void SleepSeconds(double s) {
  timespec ts{static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
  nanosleep(&ts, nullptr);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts `argv` in `dir` with standard input from /dev/null, standard output
// to `out` and standard error to `err` (/dev/null where empty), and `env`
// ("NAME=value") ahead of this process's environment. -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& out = "",
            const std::string& err = "", const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// What modemclk runs with: the zone of the settings, locks in the scratch
// folder.
std::vector<std::string> CallEnvironment(const std::string& dir) {
  return {"TZ=EST5", "MODEMCLK_LOCK_DIR=" + dir};
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    SleepSeconds(0.02);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool Listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Waits until modemclk-world has said where it is.
bool WorldReady(const std::string& out) {
  for (double end = MonotonicSeconds() + 10; MonotonicSeconds() < end; SleepSeconds(0.02))
    if (ReadFile(out).find("modemclk-world:") != std::string::npos) return true;
  return false;
}

// The far end of one call: the world (and ser2net), started afresh.
struct FarEnd {
  std::vector<pid_t> helpers;
  std::string line;  // what --com2= names
  ~FarEnd() {
    for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) Stop(*it);
  }
};

bool StartFarEnd(const std::string& kind, const std::string& dir, int n, FarEnd& far) {
  const std::string tag = kind + "-" + std::to_string(n);
  const std::string out = dir + "/" + tag + ".out";
  if (kind == "tcp") {
    const int port = FreePort();
    far.helpers.push_back(Spawn({MODEMCLK_WORLD_BINARY, "--tcp=" + std::to_string(port), "--modem", "--callers=1"},
                                dir, out));
    far.line = "tcp://127.0.0.1:" + std::to_string(port);
    return WorldReady(out);
  }
  const std::string link = dir + "/" + tag;
  far.helpers.push_back(Spawn({MODEMCLK_WORLD_BINARY, "--pty=" + link, "--modem", "--callers=1"}, dir, out));
  if (!WorldReady(out)) return false;
  if (kind == "pty") {
    far.line = link;
    return true;
  }
  const int port = FreePort();
  const std::string config = dir + "/" + tag + ".yaml";
  std::ofstream(config) << "connection: &world\n"
                        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                        << "  connector: serialdev," << link << ",9600n81,local\n"
                        << "  options:\n"
                        << "    chardelay: false\n";
  far.helpers.push_back(Spawn({SER2NET_BINARY, "-n", "-d", "-c", config, "-P", config + ".pid"}, dir));
  for (double end = MonotonicSeconds() + 10; MonotonicSeconds() < end; SleepSeconds(0.1)) {
    if (Listening(port)) {
      far.line = "rfc2217://127.0.0.1:" + std::to_string(port);
      return true;
    }
  }
  return false;
}

struct Call {
  bool ok = false;
  double wall_s = 0, cpu_s = 0;
  long switches = 0;
  double offset_s = 0;
  std::string why;  // when not ok
  double CpuShare() const { return wall_s > 0 ? 100.0 * cpu_s / wall_s : 0; }
  double WakesPerSecond() const { return wall_s > 0 ? switches / wall_s : 0; }
};

Call RunCall(const std::string& modemclk, const std::string& line, const std::string& dir) {
  Call call;
  const std::string err = dir + "/call.err";
  const double t0 = MonotonicSeconds();
  const pid_t pid = Spawn({modemclk, "--com2=" + line, "--query"}, dir, "", err, CallEnvironment(dir));
  if (pid < 0) {
    call.why = "cannot start " + modemclk;
    return call;
  }
  // The call's end is seen at once through a descriptor for the process.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = pidfd >= 0 && poll(&p, 1, static_cast<int>(kCallLimitS * 1000)) == 1;
  call.wall_s = MonotonicSeconds() - t0;
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  rusage ru{};
  if (!ended) kill(pid, SIGKILL);
  wait4(pid, &status, 0, &ru);
  if (!ended) {
    call.why = "no end within the limit";
    return call;
  }
  call.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  call.switches = ru.ru_nvcsw;
  const std::string text = ReadFile(err);
  const std::size_t at = text.find("host-offset=");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    call.why = "the call did not set the clock: " + text;
    return call;
  }
  call.offset_s = std::atof(text.c_str() + at + std::strlen("host-offset="));
  call.ok = true;
  return call;
}

struct Waiting {
  bool ok = false;
  double wall_s = 0, cpu_s = 0;
  std::uint64_t switches = 0;
};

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
    SleepSeconds(0.05);
  }
}

Waiting RunWaiting(const std::string& modemclk, const std::string& dir, double window) {
  Waiting w;
  int master = -1, slave = -1;
  char name[64];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return w;
  fcntl(master, F_SETFL, O_NONBLOCK);
  // The program opens the pty by its name and holds no other end of it.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const pid_t pid = Spawn({modemclk, std::string("--com2=") + name}, dir, "", "", CallEnvironment(dir));
  if (pid < 0) {
    close(master);
    close(slave);
    return w;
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
  waitpid(pid, nullptr, 0);
  close(master);
  close(slave);
  w.ok = ok0 && ok1;
  w.wall_s = t1 - t0;
  w.cpu_s = static_cast<double>(cpu1 - cpu0) / 1e9;
  w.switches = sw1 - sw0;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2;
  double window = 8.0;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--calls=", 0) == 0) calls = std::max(1, std::atoi(a.c_str() + 8));
    else if (a.rfind("--window=", 0) == 0) window = std::max(1.0, std::atof(a.c_str() + 9));
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "usage: line_wait_bench [--calls=N] [--window=SECONDS] [MODEMCLK ...]\n");
      return 64;
    } else {
      // The calls run in a scratch folder: a relative name would not reach.
      char resolved[PATH_MAX];
      if (!realpath(a.c_str(), resolved)) {
        std::fprintf(stderr, "line_wait_bench: %s: %s\n", a.c_str(), std::strerror(errno));
        return 64;
      }
      programs.push_back(resolved);
    }
  }
  if (programs.empty()) programs.push_back(MODEMCLK_BINARY);
  struct stat st{};
  if (stat(SER2NET_BINARY, &st) != 0) {
    std::fprintf(stderr, "line_wait_bench: %s is not there (scripts/setup.sh installs ser2net)\n", SER2NET_BINARY);
    return 1;
  }
  char dir_template[] = "/tmp/modemclk-linebench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  std::ofstream(dir + "/MODEMCLK.CFG", std::ios::binary) << kSettings;

  const char* kinds[] = {"pty", "tcp", "rfc2217"};
  constexpr int kKinds = 3;
  // results[kind][program]: every call made.
  std::vector<std::vector<std::vector<Call>>> results(kKinds, std::vector<std::vector<Call>>(programs.size()));
  int failures = 0, n = 0;
  std::printf("whole calls, modemclk --query against modemclk-world (goal <= 0.05 %% of a core):\n");
  std::printf("  %-8s %-4s %-5s %8s %9s %9s %9s %9s\n", "line", "prog", "call", "wall s", "CPU ms", "% core",
              "wakes/s", "offset s");
  for (int c = 0; c < calls; ++c)
    for (int k = 0; k < kKinds; ++k)
      for (std::size_t p = 0; p < programs.size(); ++p) {
        FarEnd far;
        Call call;
        if (!StartFarEnd(kinds[k], dir, ++n, far)) call.why = "the far end did not start";
        else call = RunCall(programs[p], far.line, dir);
        results[k][p].push_back(call);
        if (!call.ok) {
          ++failures;
          std::printf("  %-8s %-4zu %-5d failed: %s\n", kinds[k], p + 1, c + 1, call.why.c_str());
          continue;
        }
        std::printf("  %-8s %-4zu %-5d %8.2f %9.2f %9.4f %9.1f %+9.3f\n", kinds[k], p + 1, c + 1, call.wall_s,
                    1e3 * call.cpu_s, call.CpuShare(), call.WakesPerSecond(), call.offset_s);
        std::fflush(stdout);
      }

  std::printf("per line (all calls together; offsets min..max):\n");
  for (int k = 0; k < kKinds; ++k)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      double wall = 0, cpu = 0, lo = 1e9, hi = -1e9;
      long sw = 0;
      int ok = 0;
      for (const Call& call : results[k][p]) {
        if (!call.ok) continue;
        ++ok;
        wall += call.wall_s;
        cpu += call.cpu_s;
        sw += call.switches;
        lo = std::min(lo, call.offset_s);
        hi = std::max(hi, call.offset_s);
      }
      if (ok == 0) {
        std::printf("  %-8s prog %zu: no call set the clock\n", kinds[k], p + 1);
        continue;
      }
      std::printf("  %-8s prog %zu: %.4f %% of a core, %.1f wake-ups/s, offset %+.3f..%+.3f s  %s\n", kinds[k],
                  p + 1, 100.0 * cpu / wall, sw / wall, lo, hi, programs[p].c_str());
      if (p > 0) {
        double wall0 = 0, cpu0 = 0;
        for (const Call& call : results[k][0])
          if (call.ok) wall0 += call.wall_s, cpu0 += call.cpu_s;
        if (cpu > 0 && wall0 > 0)
          std::printf("  %-8s prog %zu against prog 1: CPU share x%.2f\n", kinds[k], p + 1,
                      (cpu / wall) / (cpu0 / wall0));
      }
    }

  std::printf("waiting on a pty whose far end never answers, %.0f s window:\n", window);
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const Waiting w = RunWaiting(programs[p], dir, window);
    if (!w.ok) {
      ++failures;
      std::printf("  prog %zu: cannot read the program's CPU clock\n", p + 1);
      continue;
    }
    std::printf("  prog %zu: CPU %.4f s = %.4f %% of a core, %.1f wake-ups/s\n", p + 1, w.cpu_s,
                100.0 * w.cpu_s / w.wall_s, w.switches / w.wall_s);
  }
  const std::string rm = "rm -rf " + dir;
  if (std::system(rm.c_str()) != 0) {
  }
  return failures == 0 ? 0 : 1;
}
