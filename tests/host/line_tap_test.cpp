// The listener on a COM port's line: when a time code's on-time marker that
// came over a line outside the machine is taken to have arrived.
#include <gtest/gtest.h>

#include <string>

#include "host/line_tap.h"
#include "tests/sim/fake_port.h"

namespace {

using vpc::Nanos;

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

// The line is read twice, the time code's body and then its marker; in
// between the body's characters reach the UART, one a character time, in
// machine time. Machine time may run behind the host's clock (events taken
// together at one wake-up): characters that would have reached the UART by
// the host's clock are not waiting ahead of the marker, and the line keeps
// the UART's pace. Only a real backlog means a line faster than the UART,
// whose marker is then taken at the moment it was read.
TEST(LineTap, AMarkerReadFromAHostLineIsTimedByTheHostsClock) {
  const std::string code = "61391 26-12-17 21:08:48 00 0 +.1 001.0 UTC(NIST) *";
  sim_test::FakePort probe(2400);
  const Nanos ct = probe.CharacterTime();
  struct Case {
    int run_ct;         // character times machine time ran between the reads
    int behind_ct;      // character times machine time is behind the host's clock
    std::size_t ahead;  // characters counted as waiting ahead of the marker
    Nanos after_read;   // the marker's moment after the moment it was read
  } cases[] = {
      {49, 0, 0, ct},  {46, 0, 3, ct},   {0, 0, 49, 0},
      {0, 49, 0, ct},  {0, 30, 19, 0},   {20, 25, 4, ct},
  };
  for (const Case& c : cases) {
    sim_test::FakePort port(2400);
    ReadingLine line;
    host::LineTap tap(line);
    port.Plug(tap);
    tap.host_now = [&port, &c, ct] { return port.Now() + c.behind_ct * ct; };
    line.to_read = code.substr(0, code.size() - 1);
    tap.HostFdReady();
    port.RunFor(c.run_ct * ct);
    const Nanos read_at = port.Now() + c.behind_ct * ct;
    line.to_read = "*";
    tap.HostFdReady();
    port.RunFor(vpc::kSecond);  // everything has reached the UART since
    const std::string name = "ran " + std::to_string(c.run_ct) + ", behind " + std::to_string(c.behind_ct);
    EXPECT_EQ(tap.last_time_code(), code) << name;
    EXPECT_EQ(tap.last_marker_ahead(), c.ahead) << name;
    EXPECT_EQ(tap.last_marker_at(), read_at + c.after_read) << name;
  }
}

}  // namespace
