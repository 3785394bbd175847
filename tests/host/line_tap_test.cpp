// The listener on a COM port's line: when a time code's on-time marker that
// came over a line outside the machine is taken to have arrived.
#include <gtest/gtest.h>

#include <string>

#include "host/line_tap.h"

namespace {

using vpc::Nanos;

// The UART's side of the line as the tap sees it: machine time, what waits
// toward the UART, the rate.
struct FakePort : vpc::LinePort {
  vpc::Scheduler sched;
  std::size_t pending = 0;
  Nanos character_time = 4166667;  // 2400 bit/s
  vpc::Scheduler& scheduler() override { return sched; }
  void SendToComputer(std::uint8_t) override {}
  std::size_t PendingToComputer() const override { return pending; }
  void DropPendingToComputer() override {}
  void SetCarrier(bool) override {}
  void SetCts(bool) override {}
  void SetDsr(bool) override {}
  void SetRing(bool) override {}
  bool Dtr() const override { return true; }
  bool Rts() const override { return true; }
  bool Break() const override { return false; }
  std::uint32_t BitRate() const override { return 2400; }
  Nanos CharacterTime() const override { return character_time; }
};

// A line outside the machine: what it read from its descriptor goes toward
// the UART when the machine finds the descriptor readable.
struct ReadingLine : vpc::LineBackend {
  vpc::LinePort* port = nullptr;
  std::string to_read;
  void Attach(vpc::LinePort& p) override { port = &p; }
  void FromComputer(std::uint8_t) override {}
  void ControlChanged() override {}
  int HostFd() const override { return 0; }
  void HostFdReady() override {
    for (char c : to_read) port->SendToComputer(static_cast<std::uint8_t>(c));
  }
};

// Machine time may run behind the host's clock (events taken together at
// one wake-up): characters read earlier that would have reached the UART by
// the host's clock are not waiting ahead of the marker, and the line keeps
// the UART's pace. Only a real backlog means a line faster than the UART,
// whose marker is taken at the moment it was read.
TEST(LineTap, AMarkerReadFromAHostLineIsTimedByTheHostsClock) {
  const std::string code = "61391 26-12-17 21:08:48 00 0 +.1 001.0 UTC(NIST) *";
  const Nanos ct = 4166667;
  struct Case {
    Nanos behind;         // machine time behind the host's clock
    std::size_t pending;  // characters toward the UART when the marker is read
    std::size_t ahead;    // counted as waiting ahead of it
    Nanos after_read;     // the marker's moment after the moment it was read
  } cases[] = {
      {0, 0, 0, ct},
      {0, 3, 3, ct},
      {0, 30, 30, 0},
      // 100 ms behind: 23 whole characters reach the UART meanwhile.
      {100000000, 10, 0, ct},
      {100000000, 30, 7, ct},
      {100000000, 40, 17, 0},
  };
  for (const Case& c : cases) {
    FakePort port;
    port.sched.AdvanceTo(vpc::kSecond);
    ReadingLine line;
    line.to_read = code;
    host::LineTap tap(line);
    tap.Attach(port);
    const Nanos host = port.Now() + c.behind;
    tap.host_now = [host] { return host; };
    port.pending = c.pending;
    tap.HostFdReady();
    port.pending = 0;  // everything has reached the UART since
    const std::string name = "behind " + std::to_string(c.behind) + ", pending " + std::to_string(c.pending);
    EXPECT_EQ(tap.last_time_code(), code) << name;
    EXPECT_EQ(tap.last_marker_ahead(), c.ahead) << name;
    EXPECT_EQ(tap.last_marker_at(), host + c.after_read) << name;
  }
}

}  // namespace
