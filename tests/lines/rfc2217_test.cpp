// The RFC 2217 decoder on its own, and the network serial line against a
// small server run in the test: negotiation, settings, IAC doubling both
// ways, modem state, and servers that stay silent, refuse or go away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/rfc2217.h"
#include "host/rfc2217_line.h"
#include "host/tcp_line.h"
#include "platform/pc_ports.h"
#include "vpc/machine.h"
#include "vpc/uart8250.h"

namespace {

using namespace host::rfc2217;
using vpc::kMillisecond;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Feeds a whole text and describes the events: D<hex> for data, N<verb>/<opt>,
// S<opt>:<payload hex>.
std::string Decode(const std::string& wire) {
  Decoder d;
  std::string out;
  char buf[16];
  for (char c : wire) {
    Decoder::Event e = d.Feed(static_cast<std::uint8_t>(c));
    switch (e.kind) {
      case Decoder::Event::kNone: break;
      case Decoder::Event::kData: std::snprintf(buf, sizeof buf, "D%02X ", e.byte); out += buf; break;
      case Decoder::Event::kNegotiation: std::snprintf(buf, sizeof buf, "N%d/%d ", e.verb, e.option); out += buf; break;
      case Decoder::Event::kSubnegotiation:
        std::snprintf(buf, sizeof buf, "S%d:", e.option);
        out += buf;
        for (std::size_t i = 0; i < e.length; ++i) {
          std::snprintf(buf, sizeof buf, "%02X", e.payload[i]);
          out += buf;
        }
        out += " ";
        break;
    }
  }
  return out;
}

TEST(Rfc2217Decoder, Cases) {
  struct Case {
    const char* what;
    std::string wire;
    const char* events;
  } cases[] = {
      {"plain data", "AT", "D41 D54 "},
      {"doubled IAC is one data byte", Bytes({0x41, 255, 255, 0x42}), "D41 DFF D42 "},
      {"negotiation", Bytes({255, kDo, 44, 255, kWill, 0}), "N253/44 N251/0 "},
      {"modem state", Bytes({255, kSb, 44, 107, 0xB0, 255, kSe}), "S44:6BB0 "},
      {"IAC doubled inside a subnegotiation", Bytes({255, kSb, 44, 101, 0, 0, 255, 255, 255, kSe}),
       "S44:650000FF "},
      {"NOP and stray SE are dropped", Bytes({255, 241, 0x41, 255, kSe, 0x42}), "D41 D42 "},
      {"a command inside a subnegotiation ends it", Bytes({255, kSb, 44, 107, 255, kWill, 3, 0x41}), "N251/3 D41 "},
      {"an overlong subnegotiation is dropped", Bytes({255, kSb, 44}) + std::string(40, 'x') + Bytes({255, kSe, 0x41}),
       "D41 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.wire), c.events) << c.what;
}

TEST(Rfc2217Encoder, DoublesIacInDataAndPayloads) {
  std::string out;
  AppendData(out, 0x41);
  AppendData(out, 0xFF);
  EXPECT_EQ(out, Bytes({0x41, 255, 255}));
  EXPECT_EQ(SetBaudRate(0x0000FF60), Bytes({255, kSb, 44, 1, 0, 0, 255, 255, 0x60, 255, kSe}));
  EXPECT_EQ(ComPortCommand(cmd::kSetControl, control::kDtrOff), Bytes({255, kSb, 44, 5, 9, 255, kSe}));
}

// A one-connection TCP server on the loopback, run by a thread: it answers
// the negotiation as told and collects what the client sends.
// A listening socket on a free loopback port, for one connection.
int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  listen(fd, 1);
  return fd;
}

class TestServer {
 public:
  enum class Mode { kAgree, kSilent, kRefuse };
  explicit TestServer(Mode mode) : mode_(mode) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      conn_ = accept(listener_, nullptr, nullptr);
      if (mode_ == Mode::kAgree) Send(Bytes({255, kDo, 44, 255, kWill, 0, 255, kDo, 0, 255, kWill, 1}));
      if (mode_ == Mode::kRefuse) Send(Bytes({255, kDont, 44}));
    });
  }
  ~TestServer() {
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) close(conn_);
    close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Ready() {
    if (thread_.joinable()) thread_.join();
  }
  void Send(const std::string& s) { ASSERT_EQ(write(conn_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Everything the client has sent so far.
  std::string Received() {
    char buf[4096];
    for (;;) {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      ssize_t n = read(conn_, buf, sizeof buf);
      if (n <= 0) break;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  void Hangup() {
    close(conn_);
    conn_ = -1;
  }

 private:
  Mode mode_;
  int listener_ = -1, conn_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string got_;
};

class Rfc2217LineTest : public ::testing::Test {
 protected:
  void Run(vpc::Nanos d) { sched_.AdvanceTo(sched_.Now() + d); }
  // Lets the line read what the server sent.
  void Pump(host::HostLine& line) {
    for (int i = 0; i < 5; ++i) {
      pollfd p{line.HostFd(), POLLIN, 0};
      if (line.HostFd() < 0 || poll(&p, 1, 20) <= 0) continue;
      line.HostFdReady();
    }
    Run(5 * kMillisecond);
  }
  void Program(std::uint16_t divisor, std::uint8_t lcr) {
    uart_.Write(uart::reg::kLcr, uart::lcr::kDlab);
    uart_.Write(uart::reg::kDll, divisor & 0xFF);
    uart_.Write(uart::reg::kDlm, divisor >> 8);
    uart_.Write(uart::reg::kLcr, lcr);
  }
  vpc::Scheduler sched_;
  vpc::Uart8250 uart_{sched_};
};

TEST_F(Rfc2217LineTest, SettingsControlsDataAndModemStateOverTheServer) {
  TestServer server(TestServer::Mode::kAgree);
  std::string error;
  auto line = host::Rfc2217Line::Open(server.address(), error);
  ASSERT_TRUE(line) << error;
  server.Ready();
  EXPECT_TRUE(line->server_took_com_port());
  uart_.Attach(line.get());
  // Until the server reports, DSR and CTS read on: deltas from the attach.
  EXPECT_EQ(uart_.Read(uart::reg::kMsr) & 0xF0, uart::msr::kDsr | uart::msr::kCts);
  Program(48, 0x1A);  // 2400 bit/s, 7E1
  uart_.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kRts);
  uart_.Write(uart::reg::kMcr, uart::mcr::kRts);
  uart_.Write(uart::reg::kThr, 0xFF);
  Run(10 * kMillisecond);
  const std::string got = server.Received();
  auto has = [&got](const std::string& s) { return got.find(s) != std::string::npos; };
  // The client asked for the option, refused the server's echo, and sent
  // the settings, DTR up then down (after the line's first state, DTR
  // off, sent when it was plugged in), and the data byte doubled.
  EXPECT_TRUE(has(Bytes({255, kWill, 44})));
  EXPECT_TRUE(has(Bytes({255, kDont, 1})));
  EXPECT_TRUE(has(SetBaudRate(2400)));
  EXPECT_TRUE(has(ComPortCommand(cmd::kSetDataSize, 7)));
  EXPECT_TRUE(has(ComPortCommand(cmd::kSetParity, parity::kEven)));
  EXPECT_TRUE(has(ComPortCommand(cmd::kSetStopSize, 1)));
  EXPECT_TRUE(has(ComPortCommand(cmd::kSetModemStateMask, 0xFF)));
  const std::size_t dtr_on = got.find(ComPortCommand(cmd::kSetControl, control::kDtrOn));
  const std::size_t dtr_off = got.find(ComPortCommand(cmd::kSetControl, control::kDtrOff), dtr_on);
  EXPECT_NE(dtr_on, std::string::npos);
  EXPECT_NE(dtr_off, std::string::npos);
  EXPECT_LT(dtr_on, dtr_off);
  EXPECT_TRUE(has(Bytes({255, 255})));
  EXPECT_GT(line->unacknowledged(), 0);  // this server answers no command

  // The server's data (an IAC doubled) and its modem state.
  server.Send(Bytes({0x4F, 255, 255}) + Bytes({255, kSb, 44, 107, 0xB8, 255, kSe}));
  Pump(*line);
  EXPECT_EQ(uart_.Read(uart::reg::kRbr), 0x4F);
  Run(10 * kMillisecond);
  EXPECT_EQ(uart_.Read(uart::reg::kRbr), 0xFF);
  EXPECT_EQ(uart_.Read(uart::reg::kMsr), uart::msr::kDcd | uart::msr::kDsr | uart::msr::kCts | uart::msr::kDeltaDcd);
  EXPECT_EQ(line->modem_notifications(), 1);

  // The server goes away: the carrier drops, and nothing the computer
  // sends afterwards blocks or fails.
  server.Hangup();
  Pump(*line);
  EXPECT_TRUE(line->gone());
  EXPECT_EQ(uart_.Read(uart::reg::kMsr) & (uart::msr::kDcd | uart::msr::kDeltaDcd), uart::msr::kDeltaDcd);
  uart_.Write(uart::reg::kThr, 'A');
  Run(10 * kMillisecond);
  uart_.Attach(nullptr);
}

TEST_F(Rfc2217LineTest, ASilentServerIsUsedAfterAShortWaitAndARefusingOneIsAnError) {
  {
    TestServer server(TestServer::Mode::kSilent);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto line = host::Rfc2217Line::Open(server.address(), error);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->server_took_com_port());
    EXPECT_LT(waited, std::chrono::seconds(3));
  }
  {
    TestServer server(TestServer::Mode::kRefuse);
    std::string error;
    EXPECT_FALSE(host::Rfc2217Line::Open(server.address(), error));
    EXPECT_NE(error.find("refuses"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(host::Rfc2217Line::Open("127.0.0.1:1", error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

TEST_F(Rfc2217LineTest, PlainTcpCarriesBytesUnchangedAndDropsCarrierAtTheEnd) {
  TestServer server(TestServer::Mode::kSilent);
  std::string error;
  auto line = host::TcpLine::Open(server.address(), error);
  ASSERT_TRUE(line) << error;
  server.Ready();
  uart_.Attach(line.get());
  Program(12, 0x03);
  EXPECT_EQ(uart_.Read(uart::reg::kMsr) & 0xB0, uart::msr::kDcd | uart::msr::kDsr | uart::msr::kCts);
  uart_.Write(uart::reg::kThr, 0xFF);
  Run(5 * kMillisecond);
  EXPECT_EQ(server.Received(), Bytes({255}));
  server.Hangup();
  Pump(*line);
  EXPECT_TRUE(line->gone());
  EXPECT_EQ(uart_.Read(uart::reg::kMsr) & uart::msr::kDcd, 0);
  uart_.Attach(nullptr);
}

// A server that keeps sending what `chunk` gives until the client leaves
// (or the test ends it).
class HostileServer {
 public:
  explicit HostileServer(std::function<std::string(int)> chunk) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this, chunk] {
      const int conn = accept(listener_, nullptr, nullptr);
      for (int i = 0; !stop_; ++i) {
        const std::string s = chunk(i);
        if (send(conn, s.data(), s.size(), MSG_NOSIGNAL) <= 0) break;
        sent_ += s.size();
      }
      close(conn);
    });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint64_t sent() const { return sent_; }
  void Stop() { stop_ = true; }

 private:
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

// Servers that flood data or flip an option for ever: the negotiation ends
// within its limit, keeps only so much of what came, and a stop request
// ends it at once.
TEST_F(Rfc2217LineTest, NegotiationIsBoundedAgainstFloodsFlipsAndStopRequests) {
  const std::string data(4096, 'x');
  const std::string flips = Negotiation(kDo, kOptEcho) + Negotiation(kDont, kOptEcho) +
                            Negotiation(kWill, kOptBinary) + Negotiation(kWont, kOptBinary);
  struct Case {
    const char* what;
    std::function<std::string(int)> chunk;
    bool stop_early;
  } cases[] = {
      {"a data flood", [&](int) { return data; }, false},
      {"option flips", [&](int) { return flips; }, false},
      {"a flood, stopped", [&](int) { return data; }, true},
  };
  for (const Case& c : cases) {
    HostileServer server(c.chunk);
    std::thread stopper;
    if (c.stop_early)
      stopper = std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        vpc::Machine::RequestInterrupt(SIGINT);
      });
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto line = host::Rfc2217Line::Open(server.address(), error);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (stopper.joinable()) stopper.join();
    vpc::Machine::RequestInterrupt(0);
    if (c.stop_early) {
      EXPECT_FALSE(line) << c.what;
      EXPECT_NE(error.find("stopped"), std::string::npos) << error;
      EXPECT_LT(waited, std::chrono::milliseconds(700)) << c.what;
      continue;
    }
    EXPECT_LT(waited, std::chrono::milliseconds(2500)) << c.what;
    ASSERT_TRUE(line) << c.what << ": " << error;
    // What came before the line was plugged in reaches the UART only up to
    // a bound; the rest is counted lost.
    uart_.Attach(line.get());
    Program(48, 0x03);
    EXPECT_LE(uart_.PendingToComputer(), host::HostLine::QueueLimit(2400)) << c.what;
    if (c.chunk(0) == data) {
      EXPECT_GT(line->overrun(), 0u) << c.what;
    }
    // A flipping server is no longer answered once its option changes run
    // past the limit: what the client sends stays small.
    Pump(*line);
    uart_.Attach(nullptr);
    server.Stop();
  }
}

// A far end that sends without pause never makes the queue toward the
// UART grow past its bound: the rest is counted lost, as a UART overruns.
TEST_F(Rfc2217LineTest, AFloodOverTcpIsBoundedAndCountedAsOverrun) {
  const std::string data(65536, 'y');
  HostileServer server([&](int) { return data; });
  std::string error;
  auto line = host::TcpLine::Open(server.address(), error);
  ASSERT_TRUE(line) << error;
  uart_.Attach(line.get());
  Program(48, 0x03);  // 2400 bit/s
  for (int i = 0; i < 400; ++i) {
    pollfd p{line->HostFd(), POLLIN, 0};
    if (poll(&p, 1, 20) > 0) line->HostFdReady();
    Run(kMillisecond);
    ASSERT_LE(uart_.PendingToComputer(), host::HostLine::QueueLimit(2400));
  }
  EXPECT_GT(line->overrun(), 100000u);
  EXPECT_FALSE(line->gone());
  uart_.Attach(nullptr);
  server.Stop();
}

}  // namespace
