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

// A pseudo-terminal for callers, with `link` pointing at its terminal
// side. The world keeps that side open itself (in raw mode) so the master
// never reads as hung up between callers. Returns the master, or -1.
int OpenPty(const std::string& link, int& held_slave, std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::strerror(errno);
    if (master >= 0) close(master);
    return -1;
  }
  const char* name = ptsname(master);
  held_slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios raw{};
  if (held_slave < 0 || tcgetattr(held_slave, &raw) != 0) {
    error = "cannot open the terminal side";
    close(master);
    return -1;
  }
  cfmakeraw(&raw);
  tcsetattr(held_slave, TCSANOW, &raw);
  // An old link of ours is replaced; anything else at that name is kept.
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symbolic link";
      close(held_slave);
      close(master);
      return -1;
    }
    unlink(link.c_str());
  }
  if (symlink(name, link.c_str()) != 0) {
    error = "cannot make the link " + link + ": " + std::strerror(errno);
    close(held_slave);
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
  int held_slave = -1;
  const int master = OpenPty(options.pty_link, held_slave, error);
  if (master < 0) {
    std::fprintf(stderr, "modemclk-world: cannot open a pseudo-terminal at %s: %s\n", options.pty_link.c_str(),
                 error.c_str());
    return world_server::kExitEndpoint;
  }
  g_pty_link = options.pty_link;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, RemoveLinkAndExit);
  const char* role = options.role == world_server::Role::kService ? "time service" : "modem";
  std::printf("modemclk-world: %s on %s (%s)\n", role, options.pty_link.c_str(), ptsname(master));
  std::fflush(stdout);
  for (int caller = 1; options.callers == 0 || caller <= options.callers; ++caller) {
    // A caller is there when its first byte is.
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    world_server::ServeCaller(dup(master), options.role, options.rate, world, trace, caller);
    tcflush(held_slave, TCIOFLUSH);
  }
  unlink(options.pty_link.c_str());
  close(held_slave);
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
    world_server::ServeCaller(fd, options.role, options.rate, world, trace, caller);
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
