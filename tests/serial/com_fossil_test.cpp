// FOSSIL mode: opening through INT 14h and every operation handed to the
// resident driver (the machine's stand-in).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "tests/serial/com_fixture.h"

namespace serial_test {
namespace {

// Opens the port with a last argument of 1 and checks that each operation reaches the resident
// driver, by counting INT 14h calls per function number. The machine's FOSSIL keeps the counts.
// They only grow and each test has its own machine, so a test that opens repeatedly compares
// before and after, while the others expect absolute counts. Results are also checked at the UART
// and at the peer.
class FossilTest : public ComTest {
 protected:
  std::uint64_t Calls(std::uint8_t fn) { return m.fossil().calls(fn); }
  // Covers all 256 function numbers, so a call to an unexpected function shows up too. The counter
  // is an int because an 8-bit one would wrap before reaching 256.
  std::uint64_t AllCalls() {
    std::uint64_t n = 0;
    for (int fn = 0; fn < 256; ++fn) n += m.fossil().calls(static_cast<std::uint8_t>(fn));
    return n;
  }
};

TEST_F(FossilTest, OpenResults) {
  // The high-word case is 67936, whose low word alone is the valid rate 2400, so a driver that
  // looked only at the low word would wrongly accept it.
  const struct {
    std::uint32_t rate;
    std::int16_t handshake;
    bool installed;
    std::int16_t irq;
    std::uint64_t activate, parameters, flow;
  } cases[] = {
      {600, 0, true, 0, 0, 0, 0},  // no FOSSIL rate code: nothing called
      {110, 0, true, 0, 0, 0, 0},
      {0x10000 + 2400, 0, true, 0, 0, 0, 0},  // high word set: refused
      {0, 1, true, 0x1954, 1, 0, 1},          // rate 0: parameters left alone
      {2400, 2, true, 0x1954, 1, 1, 1},
      {2400, 0, false, 0x0400, 1, 0, 0},      // no driver: AX as INT 14h left it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " installed " << c.installed);
    m.fossil().installed = c.installed;
    const std::uint64_t a = Calls(0x04), p = Calls(0x00), f = Calls(0x0F), all = AllCalls();
    // Starts nonzero so that a refused rate, which must write 0 back, can be told from an
    // untouched argument.
    std::int16_t irq = 4;
    ComOpen(2, irq, 8, 0, 1, c.rate, c.handshake, 1);
    EXPECT_EQ(irq, c.irq);
    EXPECT_EQ(comState.isOpen, 1);
    EXPECT_EQ(Calls(0x04) - a, c.activate);
    EXPECT_EQ(Calls(0x00) - p, c.parameters);
    EXPECT_EQ(Calls(0x0F) - f, c.flow);
    // The three expected functions must account for the whole increase. ComClose comes after this
    // because its own call would upset the sum.
    EXPECT_EQ(AllCalls() - all, c.activate + c.parameters + c.flow);
    EXPECT_FALSE(ComIsInstalled()) << "no handler in FOSSIL mode";
    ComClose();
  }
  EXPECT_TRUE(Writes().empty()) << "the driver itself never touches the UART";
}

// In the second case 0xFE is 111 11 1 10: rate code for 9600, even parity, two stop bits, 7 data
// bits. Handshake 3 combines the flow bits of 1 and 2: 0x09 | 0x02 = 0x0B.
TEST_F(FossilTest, ParametersAndFlowByte) {
  const struct {
    std::int16_t data_bits, parity, stop_bits;
    std::uint32_t rate;
    std::int16_t handshake;
    std::uint16_t params;
    std::uint8_t flow;
    std::uint8_t lcr;
    std::uint8_t dll;
  } cases[] = {
      {8, 0, 1, 2400, 0, 0xA3, 0x00, 0x03, 48},
      {7, 2, 2, 9600, 1, 0xFE, 0x09, 0x1E, 12},
      {5, 1, 1, 19200, 3, 0x0A, 0x0B, 0x0A, 6},  // FOSSIL knows 7 or 8 bits only
      {8, 5, 1, 300, 4, 0x43, 0x00, 0x03, 0x80},  // codes other than 1 and 2: no parity
      {8, 0, 1, 38400, 2, 0x23, 0x02, 0x03, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::int16_t irq = 0;
    ComOpen(1, irq, c.data_bits, c.parity, c.stop_bits, c.rate, c.handshake, 1);
    EXPECT_EQ(comState.fossilParams & 0xFF, c.params);
    // FOSSIL ports count from 0, so COM1 is 0 here and COM2 is 1 in the next test.
    EXPECT_EQ(m.fossil().flow_control(0), c.flow);
    EXPECT_EQ(m.uart(1).Peek().lcr, c.lcr);
    EXPECT_EQ(m.uart(1).Peek().dll, c.dll);
    ComClose();
  }
}

TEST_F(FossilTest, OperationsGoThroughTheDriver) {
  Connect(2);
  std::int16_t irq = 0;
  ComOpen(2, irq, 8, 0, 1, 2400, 0, 1);
  ASSERT_EQ(irq, 0x1954);
  ASSERT_TRUE(m.fossil().active(1));
  ComSetCarrierMode(0);

  ComWriteString(core::Literal("AT\r"));
  EXPECT_EQ(Calls(0x01), 3u);
  Pump(4 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "AT\r");

  peer.Send("OK");
  Pump(3 * peer.port->CharacterTime());
  EXPECT_EQ(ComCharReady(), 1);
  EXPECT_EQ(ComReadChar(), 'O');
  EXPECT_EQ(ComReadChar(), 'K');
  EXPECT_EQ(Calls(0x02), 2u);
  EXPECT_EQ(ComCharReady(), 0);

  peer.Send("junk");
  Pump(5 * peer.port->CharacterTime());
  ComFlushInput();
  EXPECT_EQ(Calls(0x0A), 1u);
  EXPECT_EQ(ComCharReady(), 0);

  ComSetDtr(0);
  EXPECT_EQ(Calls(0x06), 1u);
  EXPECT_FALSE(peer.port->Dtr());
  ComSetDtr(1);
  EXPECT_TRUE(peer.port->Dtr());
  ComSetBreak(1);
  EXPECT_TRUE(peer.port->Break());
  ComSetBreak(0);
  EXPECT_FALSE(peer.port->Break());
  EXPECT_EQ(Calls(0x1A), 2u);

  // Asks for the opposite of the present RTS state, so that any effect would be visible.
  const bool rts = peer.port->Rts();
  const std::uint64_t all = AllCalls();
  ComSetRts(!rts);
  EXPECT_EQ(ComModemStatus(), 0);
  EXPECT_EQ(AllCalls(), all) << "RTS and modem status have no FOSSIL counterpart";
  EXPECT_EQ(peer.port->Rts(), rts);

  peer.port->SetCarrier(false);
  // Direct mode gives 1 for the same condition, so callers can rely only on nonzero.
  EXPECT_EQ(ComCarrierLost(), 0x80);
  peer.port->SetCarrier(true);
  EXPECT_EQ(ComCarrierLost(), 0);

  ComClose();
  ComClose();
  EXPECT_EQ(Calls(0x05), 1u);
  EXPECT_FALSE(m.fossil().active(1));
}

// Unlike direct mode, where the first byte still goes out, the string stops before any send call,
// with one user event for all four characters.
TEST_F(FossilTest, CarrierLossInMode2SendsNothing) {
  Connect(1);
  peer.port->SetCarrier(false);
  std::int16_t irq = 0;
  ComOpen(1, irq, 8, 0, 1, 2400, 0, 1);
  ComWriteString(core::Literal("ATH\r"));  // carrier mode 2 after the open
  Pump(5 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "");
  EXPECT_EQ(Calls(0x01), 0u);
  EXPECT_EQ(m.user_events(), 1u);
}

}  // namespace
}  // namespace serial_test
