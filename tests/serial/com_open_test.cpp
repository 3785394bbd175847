// Opening and closing in direct mode: addresses, lines, vectors, 8259 masks,
// the exact register writes, and the restore on close.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "tests/serial/com_fixture.h"

namespace serial_test {
namespace {

using Writes_t = std::vector<std::string>;

struct OpenCase {
  const char* name;
  std::int16_t port, irq;
  int com;           // the card the base address decodes to
  int wire;          // IRQ line the card is wired to
  std::uint8_t master_before;  // master mask before the open
  std::uint16_t base;
  std::int16_t line;
  std::uint8_t vector;
  bool slave;
  std::uint8_t bit;
};

const OpenCase kOpenCases[] = {
    // Line 4 masked before: masked again after.
    {"com1_default_line", 1, 0, 1, 4, 0xB8, 0x3F8, 4, 0x0C, false, 0x10},
    // Line 5 already enabled by someone else: stays enabled after.
    {"com2_line5", 2, 5, 2, 5, 0x98, 0x2F8, 5, 0x0D, false, 0x20},
    // Slave line with the cascade masked before: both come back masked.
    {"base_address_line10", 0x3E8, 10, 3, 10, 0xBC, 0x3E8, 10, 0x72, true, 0x04},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenCloseTest : public ComTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenCloseTest, HooksTheLineAndRestoresEverything) {
  const OpenCase& c = GetParam();
  m.WireIrq(c.com, c.wire);
  platform::PortOut(pic::kMasterMask, c.master_before);
  const auto uart_before = m.uart(c.com).Peek();
  const std::uint8_t slave_before = m.slave_pic().mask();
  const platform::FarAddress vector_before = m.GetVector(c.vector);

  std::int16_t irq = c.irq;
  vpc::RunResult r = m.Run([&] {
    ComOpen(c.port, irq, 8, 0, 1, 2400, 0, 0);
    EXPECT_EQ(irq, c.irq) << "direct mode never writes irq";
    EXPECT_EQ(comState.baseAddress, c.base);
    EXPECT_EQ(comState.irqLine, c.line);
    EXPECT_EQ(comState.vectorNumber, c.vector);
    EXPECT_TRUE(ComIsInstalled());
    EXPECT_TRUE(m.GetVector(c.vector) == platform::AddressOfHandler(&ComReceiveInterrupt));
    if (c.slave) {
      EXPECT_EQ(m.slave_pic().mask() & c.bit, 0);
      EXPECT_EQ(m.master_pic().mask() & 0x04, 0) << "cascade line enabled";
    } else {
      EXPECT_EQ(m.master_pic().mask() & c.bit, 0);
    }
    const auto open = m.uart(c.com).Peek();
    EXPECT_EQ(open.ier, uart::ier::kReceivedData);
    EXPECT_EQ(open.mcr, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
    EXPECT_EQ(open.dll, 48);
    ComClose();
  });

  EXPECT_TRUE(r.restored) << r.differences;
  EXPECT_FALSE(ComIsInstalled());
  const auto after = m.uart(c.com).Peek();
  EXPECT_EQ(after.mcr, uart_before.mcr) << "DTR and RTS too, as nobody changed them";
  EXPECT_EQ(after.lcr, uart_before.lcr);
  EXPECT_EQ(m.master_pic().mask(), c.master_before);
  EXPECT_EQ(m.slave_pic().mask(), slave_before);
  EXPECT_TRUE(m.GetVector(c.vector) == vector_before);
}

INSTANTIATE_TEST_SUITE_P(Ports, OpenCloseTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComTest, OpenAndCloseWriteRegistersInOrder) {
  OpenDirect(1, 2400);
  // The 8259 command writes (end of interrupt) are not traced by the machine.
  EXPECT_EQ(Writes(), (Writes_t{"3FB=83", "3F8=30", "3F9=00", "3FB=03", "vector 0C", "3FC=0B",
                                "021=A8", "3F9=01"}));
  ComClose();
  // BIOS settings as found: divisor 12, 8N1, interrupts off, MCR 0.
  EXPECT_EQ(Writes(), (Writes_t{"vector 0C", "021=B8", "3F9=00", "3FC=00", "3FB=80", "3F8=0C",
                                "3F9=00", "3FB=03"}));
}

TEST_F(ComTest, SlaveLineOpenAndCloseMaskOrder) {
  m.WireIrq(3, 10);
  platform::PortOut(pic::kMasterMask, 0xBC);
  platform::PortOut(pic::kSlaveMask, 0x9D);
  Writes();
  OpenDirect(0x3E8, 0, 0, 10);
  EXPECT_EQ(Writes(), (Writes_t{"vector 72", "3EC=0B", "0A1=99", "021=B8", "3E9=01"}));
  ComClose();
  EXPECT_EQ(Writes(), (Writes_t{"vector 72", "0A1=9D", "021=BC", "3E9=00", "3EC=00"}));
}

struct LcrCase {
  std::int16_t data_bits, parity, stop_bits;
  std::uint8_t lcr;
};

TEST_F(ComTest, LineControlByteFromSettings) {
  const LcrCase cases[] = {
      {8, 0, 1, 0x03},  // 8N1
      {7, 2, 2, 0x1E},  // 7E2: code 2 is even parity, 011
      {8, 3, 1, 0x1B},  // code 3 is the chip's even bits as they stand
      {5, 5, 1, 0x28},  // mark
      {6, 1, 2, 0x0D},  // odd, two stop bits
      {8, 10, 1, 0x13}, // codes above 7 use their low three bits
  };
  for (const LcrCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_bits << "/" << c.parity << "/" << c.stop_bits);
    std::int16_t irq = 0;
    ComOpen(1, irq, c.data_bits, c.parity, c.stop_bits, 9600, 0, 0);
    const Writes_t w = Writes();
    ASSERT_GE(w.size(), 4u);
    char first[8], last[8];
    std::snprintf(first, sizeof first, "3FB=%02X", c.lcr | 0x80);
    std::snprintf(last, sizeof last, "3FB=%02X", c.lcr);
    EXPECT_EQ(w[0], first);
    EXPECT_EQ(w[3], last);
    EXPECT_EQ(m.uart(1).Peek().lcr, c.lcr);
    ComClose();
    Writes();
  }
}

TEST_F(ComTest, RateZeroLeavesLineSettingsAlone) {
  m.uart(1).Write(uart::reg::kLcr, 0x1A);  // settings another program left
  OpenDirect(1, 0);
  EXPECT_EQ(Writes(), (Writes_t{"vector 0C", "3FC=0B", "021=A8", "3F9=01"}));
  ComClose();
  EXPECT_EQ(Writes(), (Writes_t{"vector 0C", "021=B8", "3F9=00", "3FC=00"}));
  const auto r = m.uart(1).Peek();
  EXPECT_EQ(r.lcr, 0x1A);
  EXPECT_EQ(r.dll, 12);
  EXPECT_EQ(r.dlm, 0);
}

TEST(ComConversions, BaudDivisor) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {300, 384}, {1200, 96},  {2400, 48}, {9600, 12},   {19200, 6},  {38400, 3},
      {115200, 1}, {75, 1536}, {110, 1047}, {115201, 0}, {0, 0},      {1, 0xC200},
  };
  for (auto [rate, divisor] : cases) EXPECT_EQ(ComBaudDivisor(rate), divisor) << rate;
}

TEST(ComConversions, IrqVector) {
  const std::pair<std::uint16_t, std::uint8_t> cases[] = {
      {0, 0x08}, {3, 0x0B}, {4, 0x0C}, {7, 0x0F}, {8, 0x70}, {10, 0x72}, {15, 0x77}, {16, 0}, {0xFFFF, 0},
  };
  for (auto [line, vector] : cases) EXPECT_EQ(ComIrqVector(line), vector) << line;
}

TEST_F(ComTest, UnusableLineLeavesThePortClosed) {
  // A base address has no default line (0 would be the timer), and lines
  // outside 0-15 do not exist.
  const std::pair<std::int16_t, std::int16_t> cases[] = {{0x2F8, 0}, {1, 16}, {1, -1}, {2, 200}};
  for (auto [port, irq] : cases) {
    SCOPED_TRACE(testing::Message() << port << " irq " << irq);
    OpenDirect(port, 2400, 0, irq);
    EXPECT_EQ(comState.isOpen, 0);
    EXPECT_FALSE(ComIsInstalled());
    ComClose();
    EXPECT_TRUE(Writes().empty());
  }
}

// The application reaches these even when its settings give port 0.
TEST_F(ComTest, OperationsOnADriverNotOpenTouchNothing) {
  for (int setup = 0; setup < 3; ++setup) {
    SCOPED_TRACE(setup);
    ComResetState();
    std::int16_t irq = 7;
    if (setup == 1) ComOpen(0, irq, 8, 0, 1, 2400, 0, 0);
    if (setup == 2) ComOpen(0, irq, 8, 0, 1, 2400, 0, 1);  // FOSSIL mode asked for
    EXPECT_EQ(irq, 7);
    ComSetDtr(0);
    ComSetRts(1);
    ComSetBreak(1);
    ComFlushInput();
    EXPECT_EQ(ComCharReady(), 0);
    EXPECT_EQ(ComReadChar(), 0);
    EXPECT_EQ(ComModemStatus(), 0);
    EXPECT_EQ(ComCarrierLost(), 0);
    EXPECT_EQ(ComWriteChar('A'), 1);
    ComWriteString(core::Literal("AT\r\n"));
    ComClose();
    EXPECT_TRUE(Writes().empty());
  }
  for (std::uint8_t fn : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A, 0x0F, 0x1A})
    EXPECT_EQ(m.fossil().calls(fn), 0u) << int(fn);
  EXPECT_EQ(m.user_events(), 0u);
}

TEST_F(ComTest, SecondCloseDoesNothing) {
  OpenDirect(1, 2400);
  ComClose();
  Writes();
  platform::PortOut(pic::kMasterMask, 0x00);  // changed by someone after our close
  Writes();
  ComClose();
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(m.master_pic().mask(), 0x00);
}

TEST_F(ComTest, ReopenWithoutCloseStillRestores) {
  vpc::RunResult r = m.Run([this] {
    OpenDirect(1, 2400);
    OpenDirect(2, 9600);
    ComClose();
  });
  EXPECT_TRUE(r.restored) << r.differences;
}

TEST_F(ComTest, DtrDroppedBeforeCloseStaysDropped) {
  m.uart(1).Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kOut1);  // as found
  OpenDirect(1, 2400);
  ComSetDtr(0);
  ComClose();
  EXPECT_EQ(m.uart(1).Peek().mcr, uart::mcr::kOut1);
}

}  // namespace
}  // namespace serial_test
