// modemclk-world: the simulated world of modemclk, served in real time to a
// PC outside this program (DOSBox, or a real PC through a line).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/world_config.h"
#include "vpc/trace.h"
#include "world/options.h"
#include "world/server.h"

namespace {

using world_server::Options;

// A listening socket on the loopback address only: the world is for the
// emulators and tools of this machine, not for the network.
int ListenTcp(std::uint16_t port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    error = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the name `link` may be given to a new pseudo-terminal: free, or
// a symbolic link a world made to a pseudo-terminal that is gone (the
// world ended without removing it). Anything else there, a link to a file
// or to a terminal that is in use, is left alone.
bool MayTakeLinkName(const std::string& link, std::string& error) {
  struct stat st{};
  if (lstat(link.c_str(), &st) != 0) return errno == ENOENT || (error = std::strerror(errno), false);
  if (!S_ISLNK(st.st_mode)) {
    error = link + " exists and is not a symbolic link";
    return false;
  }
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) {
    error = "cannot read the link " + link;
    return false;
  }
  target[n] = '\0';
  const std::string to(target);
  struct stat target_st{};
  if (to.compare(0, 9, "/dev/pts/") != 0 || to.size() == 9 ||
      to.find_first_not_of("0123456789", 9) != std::string::npos) {
    error = link + " is a link to " + to + ", not to a pseudo-terminal this program made";
    return false;
  }
  if (stat(to.c_str(), &target_st) == 0) {
    error = link + " is a link to " + to + ", a pseudo-terminal in use";
    return false;
  }
  return true;
}

// Empties what waits on a pseudo-terminal in both directions between
// callers, while nobody has the caller's side open (a next caller already
// there keeps its first bytes).
void FlushPty(int master, world_server::TtyWatch& watch) {
  watch.Drain();
  if (watch.fd() >= 0 && watch.open_count() > 0) return;
  tcflush(master, TCIOFLUSH);
  const char* name = ptsname(master);
  const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (slave >= 0) {
    tcflush(slave, TCIOFLUSH);
    close(slave);
  }
}

// Waits for the next caller on the pty: someone has its side open and has
// sent a first byte.
void AwaitCaller(int master, world_server::TtyWatch& watch) {
  constexpr int kLookAgainMs = 200;
  for (;;) {
    watch.Drain();
    pollfd fds[2] = {{master, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, kLookAgainMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      watch.Drain();
      watch.AssumeOpen();
      return;
    }
    // Nobody has the side open: the master reads as hung up until someone
    // opens it, which the open counts tell (or, without them, time).
    if (fds[0].revents & POLLHUP) {
      pollfd p{watch.fd(), POLLIN, 0};
      if (watch.fd() < 0 || poll(&p, 1, kLookAgainMs) < 0) usleep(20000);
    }
  }
}

// A pseudo-terminal for callers, with `link` pointing at its terminal
// side, which is put in raw mode (the mode stays when it is closed and
// opened again). Nothing but callers keeps that side open, so a caller
// closing it reads on the master as a hang-up. Returns the master, or -1
// with `status` the exit status.
int OpenPty(const std::string& link, std::unique_ptr<world_server::TtyWatch>& watch, int& status,
            std::string& error) {
  status = world_server::kExitBadUsage;
  if (!MayTakeLinkName(link, error)) return -1;
  status = world_server::kExitEndpoint;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::strerror(errno);
    if (master >= 0) close(master);
    return -1;
  }
  const char* name = ptsname(master);
  const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios raw{};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    error = "cannot open the terminal side";
    if (slave >= 0) close(slave);
    close(master);
    return -1;
  }
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  close(slave);
  // Counting opens starts before anyone can find the side by the link.
  watch = std::make_unique<world_server::TtyWatch>(name);
  unlink(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    error = "cannot make the link " + link + ": " + std::strerror(errno);
    close(master);
    return -1;
  }
  return master;
}

std::string g_pty_link;
void RemoveLinkAndExit(int sig) {
  if (!g_pty_link.empty()) unlink(g_pty_link.c_str());
  signal(sig, SIG_DFL);
  raise(sig);
}

int ServePty(const Options& options, const sim::WorldConfig& world, vpc::Trace& trace) {
  std::string error;
  int status = 0;
  std::unique_ptr<world_server::TtyWatch> owned_watch;
  const int master = OpenPty(options.pty_link, owned_watch, status, error);
  if (master < 0) {
    std::fprintf(stderr, "modemclk-world: cannot open a pseudo-terminal at %s: %s\n", options.pty_link.c_str(),
                 error.c_str());
    return status;
  }
  g_pty_link = options.pty_link;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, RemoveLinkAndExit);
  const char* role = options.role == world_server::Role::kService ? "time service" : "modem";
  std::printf("modemclk-world: %s on %s (%s)\n", role, options.pty_link.c_str(), ptsname(master));
  std::fflush(stdout);
  world_server::CallerLimits limits;
  limits.follow_tty_speed = !options.rate_given;
  limits.idle_limit = static_cast<vpc::Nanos>(options.idle_limit_s) * vpc::kSecond;
  world_server::TtyWatch& watch = *owned_watch;
  limits.watch = watch.fd() >= 0 ? &watch : nullptr;
  for (int caller = 1; options.callers == 0 || caller <= options.callers; ++caller) {
    AwaitCaller(master, watch);
    world_server::ServeCaller(dup(master), options.role, options.rate, world, trace, caller, limits);
    FlushPty(master, watch);
  }
  unlink(options.pty_link.c_str());
  close(master);
  return 0;
}

int Serve(const Options& options) {
  sim::WorldConfig world = sim::DefaultWorld();
  std::string error;
  if (!options.world_file.empty() && !sim::LoadWorldFile(options.world_file, world, error)) {
    std::fprintf(stderr, "modemclk-world: %s\n", error.c_str());
    return world_server::kExitBadUsage;
  }
  if (!options.trace_file.empty() && !options.world_file.empty()) {
    // The trace would empty the world file, under any name.
    struct stat trace_st{}, world_st{};
    if (stat(options.trace_file.c_str(), &trace_st) == 0 && stat(options.world_file.c_str(), &world_st) == 0 &&
        trace_st.st_dev == world_st.st_dev && trace_st.st_ino == world_st.st_ino) {
      std::fprintf(stderr, "modemclk-world: --trace names the world file '%s'; it would be overwritten\n",
                   options.trace_file.c_str());
      return world_server::kExitBadUsage;
    }
  }
  vpc::Trace trace;
  if (!options.trace_file.empty() && !trace.OpenFile(options.trace_file)) {
    std::fprintf(stderr, "modemclk-world: cannot write the trace file '%s'\n", options.trace_file.c_str());
    return world_server::kExitBadUsage;
  }

  if (options.endpoint == world_server::Endpoint::kPty) return ServePty(options, world, trace);

  const int listener = ListenTcp(options.tcp_port, error);
  if (listener < 0) {
    std::fprintf(stderr, "modemclk-world: cannot listen on 127.0.0.1:%u: %s\n", options.tcp_port, error.c_str());
    return world_server::kExitEndpoint;
  }
  const char* role = options.role == world_server::Role::kService ? "time service" : "modem";
  std::printf("modemclk-world: %s on 127.0.0.1:%u\n", role, options.tcp_port);
  std::fflush(stdout);

  for (int caller = 1; options.callers == 0 || caller <= options.callers; ++caller) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) {
        --caller;
        continue;
      }
      std::fprintf(stderr, "modemclk-world: accept: %s\n", std::strerror(errno));
      close(listener);
      return world_server::kExitEndpoint;
    }
    world_server::CallerLimits limits;
    limits.idle_limit = static_cast<vpc::Nanos>(options.idle_limit_s) * vpc::kSecond;
    world_server::ServeCaller(fd, options.role, options.rate, world, trace, caller, limits);
  }
  close(listener);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A caller that goes away must not end the server with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  if (!world_server::ParseOptions(args, options, error)) {
    std::fprintf(stderr, "modemclk-world: %s\n", error.c_str());
    return world_server::kExitBadUsage;
  }
  if (options.help) {
    std::fputs(world_server::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(world_server::VersionText().c_str(), stdout);
    return 0;
  }
  return Serve(options);
}
