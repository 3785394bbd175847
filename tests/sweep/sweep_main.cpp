// modemclk_sweep: whole runs of the program against seeded faulty worlds,
// spread over the machine's cores in separate processes, with a table of how
// they ended and a world file for every seed that broke an invariant.
//
//   modemclk_sweep [N] [--first=S] [--jobs=J] [--out=DIR]
//
// N seeds (default 100000) from S (default 1); J processes (default: one per
// core); failing seeds' world files go to DIR (default sweep-failures).
// Exit status 0 when every run was sound, 1 otherwise, 2 on a bad option.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/whole_run.h"

namespace {

using testing_support::WholeRunOutcome;

// What a worker tells the parent about one seed, through a pipe.
struct Record {
  // Copied through the pipe as raw bytes, which works because both ends are forks of one process;
  // a string or pointer here would mean nothing to the reader.
  std::uint64_t seed;
  std::int64_t virtual_ns;
  double clock_error_s;
  std::int32_t status;
  std::uint8_t done;  // 0: the run starts, 1: it has ended
  std::uint8_t time_limit, restored, crlf, fatal, changed, reported, right, early, matches, devices_clean;
};

// write may take only part of the data, so this goes on from where it stopped until all n bytes
// are out; an interrupted call is repeated, any other failure gives false.
bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Steps through the seeds by the number of jobs, starting at its own index: with first 1, count 10
// and 4 jobs, worker 1 takes seeds 2, 6 and 10. Together the workers cover each seed once without
// having to talk to each other.
[[noreturn]] void Worker(int fd, std::uint64_t first, std::uint64_t count, unsigned index, unsigned jobs) {
  for (std::uint64_t k = index; k < count; k += jobs) {
    Record r{};
    r.seed = first + k;
    // Sent before the run with done at 0, so that the parent can name the seed if the process dies
    // in it.
    WriteAll(fd, &r, sizeof r);
    WholeRunOutcome o = testing_support::RunWhole(testing_support::SweepRun(r.seed));
    r.done = 1;
    r.virtual_ns = o.virtual_ns;
    r.clock_error_s = o.clock_error_s;
    r.status = o.status;
    r.time_limit = o.time_limit;
    r.restored = o.restored;
    r.crlf = o.console_ends_crlf;
    r.fatal = o.fatal_stop;
    r.changed = o.clock_changed;
    r.reported = o.clock_reported_set;
    r.right = o.clock_right;
    r.early = o.marker_early;
    r.matches = o.status_matches;
    r.devices_clean = o.device_faults.empty();
    if (!WriteAll(fd, &r, sizeof r)) _exit(3);
  }
  // _exit skips the exit handlers and stdio buffers that came over from the parent with fork.
  _exit(0);
}

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

bool ParseCount(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success. Text without digits or with
  // something after them fails too, and out then keeps its old value.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 100000, first = 1, jobs = 0;
  std::string out_dir = "sweep-failures";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool ok = true;
    if (a.rfind("--first=", 0) == 0) ok = ParseCount(argv[i] + 8, first);
    else if (a.rfind("--jobs=", 0) == 0) ok = ParseCount(argv[i] + 7, jobs) && jobs > 0 && jobs <= 256;
    else if (a.rfind("--out=", 0) == 0) out_dir = a.substr(6);
    else ok = a[0] != '-' && ParseCount(argv[i], count) && count > 0;
    if (!ok) {
      std::fprintf(stderr, "usage: modemclk_sweep [N] [--first=S] [--jobs=J] [--out=DIR]\n");
      return 2;
    }
  }
  if (jobs == 0) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    jobs = cores > 0 ? static_cast<std::uint64_t>(cores) : 1;
  }
  if (jobs > count) jobs = count;

  const double wall0 = MonotonicSeconds();
  struct Child {
    pid_t pid;
    int fd;
    // The latest start record; it names the seed being run while started is true.
    Record pending{};
    bool started = false;
    std::vector<char> partial;
  };
  std::vector<Child> children;
  for (unsigned j = 0; j < jobs; ++j) {
    int p[2];
    if (pipe(p) != 0) {
      std::perror("pipe");
      return 2;
    }
    // Output still buffered here would be copied into the child and could appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      close(p[0]);
      for (const Child& c : children) close(c.fd);
      Worker(p[1], first, count, j, static_cast<unsigned>(jobs));
    }
    // read reports the end of a pipe only when no process holds its write end. Closing it here,
    // before the next fork, also keeps later workers from inheriting it and holding the pipe open
    // after its own worker is gone.
    close(p[1]);
    children.push_back(Child{pid, p[0]});
  }

  // Tallies.
  std::uint64_t runs = 0, set = 0, wrong = 0, unrestored = 0, limits = 0, no_crlf = 0, mismatched = 0,
                crashed = 0, fatal = 0, device_faults = 0, early = 0;
  std::map<int, std::uint64_t> by_status;
  std::int64_t virtual_ns = 0;
  double worst_early = 0, worst_late = -1e9, worst_early_marker = 0;
  std::vector<std::pair<std::uint64_t, std::string>> failures;

  // Takes a worker's records in order: a start only marks the seed as running, an end is added to
  // the tallies. The checks that failed are joined into one text, such as "time limit; machine not
  // restored", so an ended run gets a single entry in failures however many it broke.
  auto take = [&](Child& c, const Record& r) {
    if (!r.done) {
      c.pending = r;
      c.started = true;
      return;
    }
    c.started = false;
    ++runs;
    ++by_status[r.status];
    virtual_ns += r.virtual_ns;
    if (r.fatal) ++fatal;
    // Tested first because these clocks also count as right; they would otherwise widen the range
    // reported for the clocks set from the real marker.
    if (r.early) {
      ++early;
      if (r.clock_error_s > worst_early_marker) worst_early_marker = r.clock_error_s;
    } else if (r.changed && r.right) {
      ++set;
      if (r.clock_error_s < worst_early) worst_early = r.clock_error_s;
      if (r.clock_error_s > worst_late) worst_late = r.clock_error_s;
    }
    std::string why;
    auto add = [&why](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
    if (r.time_limit) ++limits, add("time limit");
    if (!r.restored) ++unrestored, add("machine not restored");
    if (!r.crlf) ++no_crlf, add("console does not end with CR LF");
    if (!r.right) {
      ++wrong;
      char buf[80];
      std::snprintf(buf, sizeof buf, "wrong clock (%.3f s off%s)", r.clock_error_s,
                    r.reported ? "" : ", not reported as set");
      add(buf);
    }
    if (!r.matches) ++mismatched, add("exit status does not match the way out");
    if (!r.devices_clean) ++device_faults, add("faults on the chips (THR overwrite, overrun, stray EOI or a line left in service)");
    if (!why.empty()) failures.push_back({r.seed, why});
  };

  std::size_t open_pipes = children.size();
  while (open_pipes > 0) {
    std::vector<pollfd> fds;
    for (const Child& c : children)
      if (c.fd >= 0) fds.push_back(pollfd{c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 2;
    }
    for (const pollfd& p : fds) {
      // A hang-up without data must get through as well, since the read that then returns 0 is
      // what closes the pipe and lets the loop end.
      if (p.revents == 0) continue;
      Child* c = nullptr;
      for (Child& each : children)
        if (each.fd == p.fd) c = &each;
      char buf[4096];
      ssize_t n = read(c->fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(c->fd);
        c->fd = -1;
        --open_pipes;
        continue;
      }
      c->partial.insert(c->partial.end(), buf, buf + n);
      std::size_t used = 0;
      // A read can stop in the middle of a record. Where a Record takes 40 bytes, a full 4096-byte
      // read starting on a boundary gives 102 of them, and the 16 bytes left over wait in partial.
      while (c->partial.size() - used >= sizeof(Record)) {
        Record r;
        std::memcpy(&r, c->partial.data() + used, sizeof r);
        used += sizeof r;
        take(*c, r);
      }
      c->partial.erase(c->partial.begin(), c->partial.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }
  // Waiting comes after the pipes are drained: a worker blocked on a full pipe would never exit.
  for (Child& c : children) {
    int wstatus = 0;
    waitpid(c.pid, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
      ++crashed;
      std::string why = WIFSIGNALED(wstatus) ? std::string("crashed: ") + strsignal(WTERMSIG(wstatus))
                                             : "worker ended with status " + std::to_string(WEXITSTATUS(wstatus));
      // A start without an end blames the seed that was running; 0 stands for no run open. The
      // worker's later seeds are not run, so the count of runs ended falls short.
      failures.push_back({c.started ? c.pending.seed : 0, why});
    }
  }
  const double wall = MonotonicSeconds() - wall0;
  // Counts only children already waited for, so it has to follow the loop above.
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;

  std::printf("seeds %" PRIu64 " to %" PRIu64 ", %" PRIu64 " processes\n", first, first + count - 1, jobs);
  std::printf("  %-40s %10" PRIu64 "\n", "runs ended", runs);
  for (const auto& [status, n] : by_status) {
    char label[64];
    std::snprintf(label, sizeof label, "  exit status %d", status);
    std::printf("  %-40s %10" PRIu64 "\n", label, n);
  }
  std::printf("  %-40s %10" PRIu64 "\n", "fatal stops", fatal);
  std::printf("  %-40s %10" PRIu64 "\n", "clocks set right", set);
  if (set > 0) std::printf("  %-40s %+9.3f to %+.3f s\n", "  set clock against true local time", worst_early, worst_late);
  std::printf("  %-40s %10" PRIu64 "\n", "clocks set from a noise '*' just early", early);
  if (early > 0) std::printf("  %-40s %+9.3f s\n", "  ahead of the true local time by at most", worst_early_marker);
  std::printf("  %-40s %10" PRIu64 "\n", "wrong clocks", wrong);
  std::printf("  %-40s %10" PRIu64 "\n", "unrestored ends", unrestored);
  std::printf("  %-40s %10" PRIu64 "\n", "time limits", limits);
  std::printf("  %-40s %10" PRIu64 "\n", "consoles not ending CR LF", no_crlf);
  std::printf("  %-40s %10" PRIu64 "\n", "exit status not matching the way out", mismatched);
  std::printf("  %-40s %10" PRIu64 "\n", "runs with faults on the chips", device_faults);
  std::printf("  %-40s %10" PRIu64 "\n", "crashed processes", crashed);
  std::printf("  %-40s %10.1f h\n", "virtual time", virtual_ns / 3.6e12);
  std::printf("  %-40s %10.1f s\n", "wall time", wall);
  std::printf("  %-40s %10.1f s\n", "CPU time", cpu);
  // Two hours of virtual time, 7.2e12 ns, in 2 s of CPU time gives 3600.
  if (cpu > 0) std::printf("  %-40s %10.0f\n", "simulated s per CPU s", virtual_ns / 1e9 / cpu);

  if (failures.empty()) return 0;
  mkdir(out_dir.c_str(), 0777);
  {
    std::ofstream cfg(out_dir + "/MODEMCLK.CFG", std::ios::binary);
    // The settings do not depend on the seed, so one file serves all replays; binary mode keeps
    // its CR LF endings as they are.
    cfg << testing_support::SweepRun(1).settings;
  }
  std::printf("\n%zu failing seeds; replay one with:  cd %s && modemclk --world=seed-<N>.toml --fast\n",
              failures.size(), out_dir.c_str());
  std::size_t shown = 0;
  for (const auto& [seed, why] : failures) {
    const std::string path = out_dir + "/seed-" + std::to_string(seed) + ".toml";
    // The seed alone determines the world, so it is rebuilt here instead of being sent by the
    // worker.
    std::ofstream(path) << testing_support::WorldFileText(testing_support::FaultyWorld(seed));
    // The listing stops after 50 entries, while the world files go on to the last one.
    if (shown++ < 50) std::printf("  seed %" PRIu64 ": %s  (%s)\n", seed, why.c_str(), path.c_str());
  }
  return 1;
}
