// modemclk-world: its options, and a caller served over TCP in either role.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/world_config.h"
#include "vpc/trace.h"
#include "world/options.h"
#include "world/server.h"

namespace world_server {
namespace {

TEST(WorldOptions, GoodCommandLines) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--tcp=5000", "--service"}, o, error)) << error;
  EXPECT_EQ(o.endpoint, Endpoint::kTcp);
  EXPECT_EQ(o.tcp_port, 5000);
  EXPECT_EQ(o.role, Role::kService);
  EXPECT_EQ(o.rate, 9600u);
  ASSERT_TRUE(ParseOptions({"--modem", "--tcp=1", "--world=w.toml", "--trace=t", "--rate=2400", "--callers=3"}, o,
                           error))
      << error;
  EXPECT_EQ(o.role, Role::kModem);
  EXPECT_EQ(o.world_file, "w.toml");
  EXPECT_EQ(o.trace_file, "t");
  EXPECT_EQ(o.rate, 2400u);
  EXPECT_EQ(o.callers, 3);
  EXPECT_TRUE(ParseOptions({"--help"}, o, error));
}

TEST(WorldOptions, BadCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--service"}, "no endpoint"},
      {{"--tcp=5000"}, "no role"},
      {{"--tcp=0", "--service"}, "bad --tcp port"},
      {{"--tcp=65536", "--service"}, "bad --tcp port"},
      {{"--tcp=50x", "--service"}, "bad --tcp port"},
      {{"--tcp=5000", "--tcp=5001", "--service"}, "more than one endpoint"},
      {{"--tcp=5000", "--service", "--modem"}, "another role"},
      {{"--tcp=5000", "--service", "--rate=10"}, "bad --rate"},
      {{"--tcp=5000", "--service", "--callers=0"}, "bad --callers"},
      {{"--tcp=5000", "--service", "--world="}, "--world needs"},
      {{"--tcp=5000", "--service", "--fast"}, "unknown option"},
      {{"--tcp=5000", "--modem", "--idle-limit=0"}, "bad --idle-limit"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Reads from `fd` until `until` shows up or `limit_ms` pass.
std::string ReadUntil(int fd, const std::string& until, int limit_ms) {
  std::string got;
  for (int waited = 0; waited < limit_ms && got.find(until) == std::string::npos; waited += 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  return got;
}

// Dials the service from the caller's end: what came back up to the first
// time code's marker.
std::string DialTheService(int caller) {
  const std::string dial = "ATDT5551234\r";
  EXPECT_EQ(write(caller, dial.data(), dial.size()), static_cast<ssize_t>(dial.size()));
  return ReadUntil(caller, "UTC(NIST) *", 8000);
}

sim::WorldConfig ShortWorld() {
  sim::WorldConfig w = sim::DefaultWorld();
  w.service.call_length_s = 3;
  w.exchange.answer_s = 0.1;
  w.exchange.train_s = 0.1;
  return w;
}

// A caller served by ServeCaller at 9600 bit/s on one end of a socket
// pair, in a thread of its own, over the short world, with its trace kept;
// `caller` is the other end. Going out of scope hangs up and waits for the
// server to end.
struct Served {
  explicit Served(Role role, const CallerLimits& limits = {}) {
    trace.CollectInMemory();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return;
    }
    caller = fds[1];
    server = std::thread([this, fd = fds[0], role, limits] { ServeCaller(fd, role, 9600, world, trace, 1, limits); });
  }
  ~Served() {
    HangUp();
    Join();
  }
  // The caller hangs up by going away.
  void HangUp() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
  // Waits for the server to end.
  void Join() {
    if (server.joinable()) server.join();
  }

  const sim::WorldConfig world = ShortWorld();
  vpc::Trace trace;
  int caller = -1;
  std::thread server;
};

TEST(WorldServer, ServiceCallerGetsTimeCodesAtOnceAndIsHungUpOn) {
  Served served(Role::kService);
  const std::string got = ReadUntil(served.caller, "UTC(NIST) *", 3000);
  EXPECT_NE(got.find("UTC(NIST) *"), std::string::npos) << got;
  // The service hangs up: the stream ends.
  ReadUntil(served.caller, "never", 5000);
  served.Join();
  EXPECT_NE(served.trace.collected().find("\"event\":\"caller\""), std::string::npos);
  EXPECT_NE(served.trace.collected().find("service hung up"), std::string::npos);
}

TEST(WorldServer, ModemCallerDialsThroughTheSimulatedModem) {
  // 9600 bit/s, the server's default: beyond the simulated 2400 bit/s
  // modem's own rates, but a stream carries characters, not bits.
  Served served(Role::kModem);
  ASSERT_EQ(write(served.caller, "AT\r", 3), 3);
  EXPECT_NE(ReadUntil(served.caller, "OK\r\n", 2000).find("OK\r\n"), std::string::npos);
  const std::string got = DialTheService(served.caller);
  EXPECT_NE(got.find("CONNECT 9600"), std::string::npos) << got;
  EXPECT_NE(got.find("UTC(NIST) *"), std::string::npos) << got;
  // The caller hangs up; the server notices and ends.
  served.HangUp();
  served.Join();
}

// A modem caller that connects and says nothing is let go after the idle
// limit; one in a call is not, however quiet.
TEST(WorldServer, AnIdleModemCallerIsLetGo) {
  CallerLimits limits;
  limits.idle_limit = 300 * vpc::kMillisecond;
  {
    const auto start = std::chrono::steady_clock::now();
    Served idle(Role::kModem, limits);
    ReadUntil(idle.caller, "never", 3000);  // the stream ends
    idle.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(idle.trace.collected().find("\"why\":\"caller idle\""), std::string::npos) << idle.trace.collected();
  }
  // In a call the limit does not apply: the service hangs up first.
  Served in_call(Role::kModem, limits);
  const std::string got = DialTheService(in_call.caller);
  EXPECT_NE(got.find("UTC(NIST) *"), std::string::npos) << got;
}

// A caller that sends and never reads: the modem's echo toward it stays
// bounded, and the server stops taking its bytes rather than pile them up.
TEST(WorldServer, ACallerThatNeverReadsIsNotBufferedWithoutBound) {
  Served served(Role::kModem);
  fcntl(served.caller, F_SETFL, O_NONBLOCK);
  const std::string junk(65536, 'x');
  std::size_t sent = 0;
  for (int idle = 0; idle < 50 && sent < (64u << 20);) {
    const ssize_t n = write(served.caller, junk.data(), junk.size());
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      idle = 0;
    } else {
      ++idle;
      usleep(10000);
    }
  }
  // The stream stopped taking bytes long before 64 MiB: what the server
  // holds is its buffer toward the caller and the stream's own buffers.
  EXPECT_LT(sent, 16u << 20);
}

}  // namespace
// The built modemclk-world as a caller meets it: "?" brings the help, then
// the time-code lines go on, naming the host's UTC second.
TEST(WorldProgram, ServiceAnswersAQuestionMarkWithItsHelp) {
  // A free port, as the kernel hands one out.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  close(probe);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string tcp = "--tcp=" + std::to_string(port);
    execl(MODEMCLK_WORLD_BINARY, "modemclk-world", tcp.c_str(), "--service", "--callers=1", nullptr);
    _exit(121);
  }
  close(out[1]);
  const std::string ready = ReadUntil(out[0], "\n", 5000);
  EXPECT_NE(ready.find("time service on 127.0.0.1:" + std::to_string(port)), std::string::npos) << ready;

  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string got = ReadUntil(caller, "UTC(NIST) *", 5000);
  ASSERT_NE(got.find("Enter question mark \"?\" for HELP"), std::string::npos) << got;
  ASSERT_EQ(write(caller, "?", 1), 1);
  got = ReadUntil(caller, "<OTM>\r\n", 8000);
  EXPECT_NE(got.find("HELP: "), std::string::npos) << got;
  EXPECT_NE(got.find("msADV     how many milliseconds early the marker is sent"), std::string::npos) << got;
  got = ReadUntil(caller, "UTC(NIST) *", 5000);
  const time_t now = time(nullptr);
  const std::size_t end = got.find("UTC(NIST) *");
  ASSERT_TRUE(end != std::string::npos && end >= 39) << got;
  const std::string line = got.substr(end - 39, 50);
  // The line names the second its marker arrived in: the host's, give or
  // take the second it was read in.
  struct tm utc {};
  gmtime_r(&now, &utc);
  const int host_s = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
  const int line_s = std::stoi(line.substr(15, 2)) * 3600 + std::stoi(line.substr(18, 2)) * 60 +
                     std::stoi(line.substr(21, 2));
  const int apart = (host_s - line_s + 86400) % 86400;
  EXPECT_TRUE(apart <= 1 || apart == 86399) << line;
  close(caller);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace world_server
