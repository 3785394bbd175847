// The read path of a real line (host/host_line) under any bytes a far end
// sends, in any pieces, with the UART taking them at any pace: a TCP
// connection on the loopback or a tty on a pseudo-terminal. Checked: the
// line stays while its far end is there (a raw tty's empty read is not a
// hang-up), ends once the far end has gone, never queues more toward the
// UART than its bound, hands on the far end's bytes in their order with
// only whole-queue losses, and counts every byte it read as handed on or
// lost.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/tcp_line.h"
#include "host/tty_line.h"
#include "vpc/line.h"

namespace {

// The UART's side as the line sees it: what arrives, and a queue the
// harness drains at the pace the input says.
class Port : public vpc::RawLinePort {
 public:
  explicit Port(std::uint32_t rate) : RawLinePort(rate) {}
  vpc::Scheduler& scheduler() override { return scheduler_; }
  void SendToComputer(std::uint8_t byte) override {
    got.push_back(static_cast<char>(byte));
    ++pending;
  }
  std::size_t PendingToComputer() const override { return pending; }
  void DropPendingToComputer() override { pending = 0; }
  void SetCarrier(bool on) override { carrier = on; }

  std::string got;
  std::size_t pending = 0;
  bool carrier = false;

 private:
  vpc::Scheduler scheduler_;
};

// A loopback listener kept for the whole fuzzing run.
int Listener(int& port) {
  static int fd = -1, bound_port = 0;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0, "listen");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound_port = ntohs(a.sin_port);
  }
  port = bound_port;
  return fd;
}

// True when `got` is `sent` with some bytes left out, in order.
bool InOrder(const std::string& got, const std::string& sent) {
  std::size_t j = 0;
  for (char c : got) {
    while (j < sent.size() && sent[j] != c) ++j;
    if (j == sent.size()) return false;
    ++j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  static constexpr std::uint32_t kRates[] = {300, 2400, 9600, 115200};
  const bool tty = in.Bool();
  const std::uint32_t rate = kRates[in.Below(4)];

  // The far end's descriptor and the line.
  int far = -1;
  std::unique_ptr<host::HostLine> line;
  std::string error;
  if (tty) {
    static std::string lock_dir;
    if (lock_dir.empty()) {
      char pattern[] = "/tmp/modemclk-fuzz-lock-XXXXXX";
      FUZZ_CHECK(mkdtemp(pattern), "mkdtemp");
      lock_dir = pattern;
      setenv("MODEMCLK_LOCK_DIR", lock_dir.c_str(), 1);
    }
    int slave = -1;
    char name[64];
    FUZZ_CHECK(openpty(&far, &slave, name, nullptr, nullptr) == 0, "openpty");
    line = host::TtyLine::Open(name, error);
    close(slave);
  } else {
    int port = 0;
    const int listener = Listener(port);
    line = host::TcpLine::Open("127.0.0.1:" + std::to_string(port), error);
    far = accept(listener, nullptr, nullptr);
  }
  FUZZ_CHECK(line && far >= 0, "no line: %s", error.c_str());
  fcntl(far, F_SETFL, O_NONBLOCK);
  Port port(rate);
  line->Attach(port);

  const std::size_t limit = host::HostLine::QueueLimit(rate);
  std::string sent;
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    switch (in.Below(3)) {
      case 0: {  // the far end sends a piece, repeated to any length
        const std::string piece = in.Bytes(64);
        std::string chunk;
        const std::size_t times = 1 + in.Below(256);
        for (std::size_t i = 0; i < times && !piece.empty(); ++i) chunk += piece;
        const ssize_t n = write(far, chunk.data(), chunk.size());
        if (n > 0) sent.append(chunk, 0, static_cast<std::size_t>(n));
        break;
      }
      case 1:  // the UART takes some
        port.pending -= std::min<std::size_t>(port.pending, in.Below(8192));
        break;
      default:
        line->HostFdReady();
        break;
    }
    FUZZ_CHECK(!line->gone(), "the line ended while its far end was there: %s", line->gone_reason().c_str());
    FUZZ_CHECK(port.pending <= limit, "%zu queued, bound %zu", port.pending, limit);
    FUZZ_CHECK(port.got.size() + line->overrun() <= sent.size(), "more handed on than sent");
    // Bytes are lost only when the queue is full.
    if (line->overrun() == 0) {
      FUZZ_CHECK(sent.compare(0, port.got.size(), port.got) == 0, "bytes changed or reordered");
    }
  }
  FUZZ_CHECK(InOrder(port.got, sent), "bytes out of order");

  // The far end leaves: the line ends once it has read what was there.
  close(far);
  for (std::size_t i = 0; i < 4 + sent.size() / 512 && !line->gone(); ++i) {
    port.pending = 0;
    line->HostFdReady();
  }
  FUZZ_CHECK(line->gone(), "the far end left and the line stayed");
  FUZZ_CHECK(!port.carrier, "carrier still on after the far end left");
  if (!tty) {
    FUZZ_CHECK(port.got.size() + line->overrun() == sent.size(), "%zu handed on + %llu lost of %zu sent",
               port.got.size(), static_cast<unsigned long long>(line->overrun()), sent.size());
  }
  return 0;
}
