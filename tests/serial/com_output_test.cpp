// Sending and the modem-control lines in direct mode: flow-control waits,
// carrier modes, DTR/RTS/break writes, modem status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "tests/serial/com_fixture.h"

namespace serial_test {
namespace {

using Writes_t = std::vector<std::string>;

TEST_F(ComTest, WriteStringSendsEveryByte) {
  Connect(1);
  OpenDirect(1, 9600);
  const std::string text("ATDT 1-303-494-4774\r\n\0\xFF", 23);
  ComWriteString(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint16_t>(text.size()));
  Pump(25 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, text);
  EXPECT_EQ(m.uart(1).thr_overwrites(), 0u) << "each byte waited for the transmitter";
}

TEST_F(ComTest, CarrierModesWhileSendingWithoutCarrier) {
  // Transmitter idle at the start, no flow control. The first byte goes
  // straight to the shift register and the second into the holding
  // register; the third has to wait, which is where the carrier counts.
  const struct {
    std::int16_t mode;
    const char* line;
    std::uint64_t events;
  } cases[] = {
      {0, "ABCD", 0},  // ignored: all sent
      {1, "AB", 0},    // the waiting bytes are given up, the rest goes on
      {2, "A", 1},     // stops after the first byte and signals
      {7, "AB", 0},    // any other mode acts as 1
  };
  Connect(1);
  peer.port->SetCarrier(false);
  std::uint64_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    peer.received.clear();
    OpenDirect(1, 9600);
    ComSetCarrierMode(c.mode);
    ComWriteString(core::Literal("ABCD"));
    Pump(6 * peer.port->CharacterTime());
    EXPECT_EQ(peer.received, c.line);
    EXPECT_EQ(m.user_events() - events, c.events);
    events = m.user_events();
    ComClose();
  }
}

TEST_F(ComTest, WriteCharGivesUpOnlyWhenItHasToWait) {
  Connect(1);
  peer.port->SetCarrier(false);
  OpenDirect(1, 9600);
  ComSetCarrierMode(1);
  EXPECT_EQ(ComWriteChar('1'), 1);  // idle transmitter: sent whatever the carrier
  EXPECT_EQ(ComWriteChar('2'), 1);  // into the holding register
  EXPECT_EQ(ComWriteChar('3'), 0);  // would have to wait
  Pump(3 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "12");
}

TEST_F(ComTest, WriteCharWaitsForCtsThenSends) {
  Connect(1);
  peer.port->SetCts(false);
  OpenDirect(1, 9600, 2);
  ComSetCarrierMode(0);
  const vpc::Nanos rise = m.Now() + 3 * vpc::kMillisecond;
  m.scheduler().At(rise, [this] { peer.port->SetCts(true); });
  EXPECT_EQ(ComWriteChar('C'), 1);
  EXPECT_GE(m.Now(), rise);
  Pump(2 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "C");

  // With the carrier gone and carrier loss not ignored, the wait ends.
  peer.port->SetCts(false);
  peer.port->SetCarrier(false);
  ComSetCarrierMode(1);
  EXPECT_EQ(ComWriteChar('D'), 0);
}

TEST_F(ComTest, WriteCharWaitsWhileThePeerHoldsUsOff) {
  Connect(1);
  OpenDirect(1, 9600, 1);
  ComSetCarrierMode(0);
  peer.Send("\x13");
  PumpLine();
  ASSERT_EQ(comState.txHeld, 1);
  const vpc::Nanos release = m.Now() + 5 * vpc::kMillisecond;
  m.scheduler().At(release, [this] { peer.Send("\x11"); });
  EXPECT_EQ(ComWriteChar('X'), 1);
  EXPECT_GE(m.Now(), release);
  Pump(2 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "X");
}

TEST_F(ComTest, WriteCharOnClosedDriver) {
  EXPECT_EQ(ComWriteChar('A'), 1);
  OpenDirect(0);
  EXPECT_EQ(ComWriteChar('A'), 1);
  EXPECT_TRUE(Writes().empty());
}

// Every modem-control write keeps OUT2 on, so reception still interrupts,
// and records DTR/RTS for the restore on close.
TEST_F(ComTest, DtrAndRtsWritesKeepOut2) {
  m.uart(1).Write(uart::reg::kMcr, uart::mcr::kOut1);  // found at open: OUT1 only
  OpenDirect(1, 0);
  Writes();
  const struct {
    void (*op)(std::int16_t);
    std::int16_t on;
    const char* write;
    std::uint16_t restore;
  } cases[] = {
      {ComSetDtr, 0, "3FC=0E", 0x04}, {ComSetRts, 0, "3FC=0C", 0x04}, {ComSetDtr, 1, "3FC=0D", 0x05},
      {ComSetRts, 5, "3FC=0F", 0x07}, {ComSetDtr, 0, "3FC=0E", 0x06},
  };
  for (const auto& c : cases) {
    c.op(c.on);
    EXPECT_EQ(Writes(), Writes_t{c.write});
    EXPECT_EQ(comState.restoreMcr, c.restore);
  }
  ComClose();
  EXPECT_EQ(m.uart(1).Peek().mcr, uart::mcr::kOut1 | uart::mcr::kRts);
}

TEST_F(ComTest, BreakSetsAndClearsLineControlBit6) {
  Connect(1);
  OpenDirect(1, 2400);
  const std::uint16_t image = comState.lcrImage;
  ComSetBreak(1);
  EXPECT_TRUE(peer.port->Break());
  EXPECT_EQ(m.uart(1).Peek().lcr, 0x43);
  ComSetBreak(0);
  EXPECT_FALSE(peer.port->Break());
  EXPECT_EQ(m.uart(1).Peek().lcr, 0x03);
  EXPECT_EQ(comState.lcrImage, image);
}

TEST_F(ComTest, ModemStatusAndCarrierLost) {
  Connect(1);
  OpenDirect(1, 2400);
  peer.port->SetCarrier(false);
  EXPECT_EQ(ComCarrierLost(), 1);
  peer.port->SetCarrier(true);
  EXPECT_EQ(ComModemStatus(), uart::msr::kDcd | uart::msr::kCts | uart::msr::kDeltaDcd);
  EXPECT_EQ(ComModemStatus(), uart::msr::kDcd | uart::msr::kCts) << "the read cleared the change bits";
  EXPECT_EQ(ComCarrierLost(), 0);
}

TEST_F(ComTest, VersionText) {
  const core::TextView v = ComVersionText();
  ASSERT_GT(v.length, 0);
  EXPECT_TRUE(core::Contains(v, core::Literal("MODEMCLK")));
  for (std::uint16_t i = 0; i < v.length; ++i) EXPECT_GE(v.bytes[i], 0x20) << "one printable line";
}

}  // namespace
}  // namespace serial_test
