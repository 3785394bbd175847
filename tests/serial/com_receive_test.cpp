// Reception: characters from the line reach the ring through the real
// handler, flow-control hold-off cycles, a full ring, flushing.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "tests/serial/com_fixture.h"

namespace serial_test {
namespace {

// Ordinary bytes in a pattern that shows order and loss, avoiding XON/XOFF.
std::string Pattern(std::size_t n, int start = 0) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + (start + i) % 26));
  return s;
}

std::string ReadAll() {
  std::string out;
  while (ComCharReady() != 0) out.push_back(static_cast<char>(ComReadChar()));
  return out;
}

std::string ReadN(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(ComReadChar()));
  return out;
}

TEST_F(ComTest, ReceivedCharactersArriveThroughTheHandler) {
  Connect(1);
  OpenDirect(1);
  ComSetCarrierMode(0);
  peer.Send(std::string("AT\r\nOK\0\xFF", 8));
  PumpLine();
  EXPECT_EQ(comState.rxCount, 8);
  EXPECT_EQ(ReadAll(), std::string("AT\r\nOK\0\xFF", 8));
  EXPECT_EQ(m.uart(1).overruns(), 0u);
  EXPECT_EQ(m.master_pic().in_service(), 0) << "every interrupt ended";
}

TEST_F(ComTest, SlaveLineSendsBothEndsOfInterrupt) {
  m.WireIrq(3, 10);
  Connect(3);
  OpenDirect(0x3E8, 115200, 0, 10);
  peer.Send("0123456789");
  PumpLine();
  EXPECT_EQ(ReadAll(), "0123456789");
  EXPECT_EQ(m.slave_pic().in_service(), 0);
  EXPECT_EQ(m.master_pic().in_service(), 0);
}

TEST_F(ComTest, XonXoffFromThePeer) {
  struct Case {
    std::int16_t handshake;
    const char* line;
    const char* queued;
    std::int16_t held;
  } cases[] = {
      {1, "a\x13" "b", "ab", 1},
      {1, "a\x13" "b\x11" "c", "abc", 0},
      {0, "a\x13" "b", "a\x13" "b", 0},  // without XON/XOFF they are data
      {2, "\x11\x13", "\x11\x13", 0},
  };
  Connect(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    OpenDirect(1, 115200, c.handshake);
    ComSetCarrierMode(0);
    peer.Send(c.line);
    PumpLine();
    EXPECT_EQ(comState.txHeld, c.held);
    EXPECT_EQ(ReadAll(), c.queued);
    ComClose();
  }
}

TEST_F(ComTest, XonXoffHoldOffCycle) {
  Connect(1);
  OpenDirect(1, 115200, 1);
  ComSetCarrierMode(0);
  const std::string sent = Pattern(1600);
  peer.Send(sent.substr(0, 1536));
  PumpLine();
  EXPECT_EQ(comState.xoffSent, 0);
  EXPECT_EQ(peer.received, "");

  peer.Send(sent.substr(1536));  // the 1537th stored character holds the peer off
  PumpLine();
  EXPECT_EQ(comState.xoffSent, 1);
  EXPECT_EQ(peer.received, "\x13") << "one XOFF only";

  // Down to 512 waiting: still held off.
  EXPECT_EQ(ReadN(1600 - 512), sent.substr(0, 1088));
  EXPECT_EQ(comState.rxCount, 512);
  EXPECT_EQ(comState.xoffSent, 1);
  // The take from 512 to 511 lets the peer go, then gives its character.
  EXPECT_EQ(ComReadChar(), static_cast<std::uint8_t>(sent[1088]));
  EXPECT_EQ(comState.xoffSent, 0);
  Pump(2 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "\x13\x11");
  EXPECT_EQ(ReadAll(), sent.substr(1089));
}

TEST_F(ComTest, RtsCtsHoldOffCycle) {
  Connect(1);
  OpenDirect(1, 115200, 2);
  ComSetCarrierMode(0);
  const std::uint16_t restore = comState.restoreMcr;
  peer.Send(Pattern(1536));
  PumpLine();
  EXPECT_TRUE(peer.port->Rts());
  peer.Send(Pattern(10));
  PumpLine();
  EXPECT_FALSE(peer.port->Rts());
  EXPECT_TRUE(m.uart(1).Out2()) << "reception still interrupts";
  EXPECT_EQ(comState.restoreMcr, restore);

  ReadN(1546 - 512);
  EXPECT_FALSE(peer.port->Rts());
  ComReadChar();  // 512 -> 511
  EXPECT_TRUE(peer.port->Rts());
  EXPECT_EQ(peer.received, "") << "no XON/XOFF with RTS/CTS alone";
}

// Mended: a full ring used to let new characters overwrite unread ones.
TEST_F(ComTest, FullRingDropsNewcomersAndKeepsOrder) {
  Connect(1);
  OpenDirect(1);
  ComSetCarrierMode(0);
  // Take some first, so that the positions meet mid-ring when it is full.
  for (int taken : {0, 100}) {
    SCOPED_TRACE(taken);
    ComFlushInput();
    const std::string sent = Pattern(2048 + taken + 5, taken);
    peer.Send(sent.substr(0, taken));
    PumpLine();
    EXPECT_EQ(ReadAll(), sent.substr(0, taken));
    const std::uint32_t dropped_before = ComDroppedCount();
    peer.Send(sent.substr(taken));
    PumpLine();
    EXPECT_EQ(comState.rxCount, 2048);
    EXPECT_EQ(ComDroppedCount() - dropped_before, 5u);
    EXPECT_EQ(ComCharReady(), 1) << "a full ring is not empty";
    EXPECT_EQ(ReadAll(), sent.substr(taken, 2048));
    EXPECT_EQ(comState.rxCount, 0);
  }
}

// Mended: a flush used to leave a held-off peer held off with nothing left
// to take that would release it.
TEST_F(ComTest, FlushReleasesTheHeldOffPeer) {
  Connect(1);
  OpenDirect(1, 115200, 3);
  ComSetCarrierMode(0);
  peer.Send(Pattern(1600));
  PumpLine();
  ASSERT_EQ(comState.xoffSent, 1);
  ASSERT_FALSE(peer.port->Rts());

  ComFlushInput();
  EXPECT_EQ(comState.rxCount, 0);
  EXPECT_EQ(ComCharReady(), 0);
  EXPECT_EQ(comState.xoffSent, 0);
  EXPECT_TRUE(peer.port->Rts());
  Pump(2 * peer.port->CharacterTime());
  EXPECT_EQ(peer.received, "\x13\x11");

  // The ring works as before afterwards.
  peer.Send("OK");
  PumpLine();
  EXPECT_EQ(ReadAll(), "OK");
}

// The peer may hold our output with its own XOFF while we hold it off with
// ours: draining the ring, by a flush or by taking characters below the low
// mark, must still give it its XON at once, whatever the carrier mode, and
// never wait for a release that can only follow that XON.
class ComOwedXonTest : public ComTest {
 protected:
  ComOwedXonTest() : ComTest(Limited()) {}
  static vpc::MachineOptions Limited() {
    vpc::MachineOptions o = Options();
    o.time_limit = 60 * vpc::kSecond;
    return o;
  }
};

TEST_F(ComOwedXonTest, DrainingSendsTheOwedXonWhileThePeerHoldsUs) {
  struct Case {
    const char* name;
    void (*drain)();
    std::size_t left;  // characters still in the ring afterwards
  };
  const Case cases[] = {
      {"flush", [] { ComFlushInput(); }, 0},
      // From 1600 down to 511: the last take goes below the low mark.
      {"takes", [] { ReadN(1600 - 511); }, 511},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(1);
    OpenDirect(1, 115200, 1);
    ComSetCarrierMode(0);
    peer.received.clear();
    peer.Send(Pattern(1600) + "\x13");
    PumpLine();
    ASSERT_EQ(comState.xoffSent, 1);
    ASSERT_EQ(comState.txHeld, 1);

    const vpc::Nanos start = m.Now();
    vpc::RunResult r = m.Run(c.drain);
    EXPECT_FALSE(r.time_limit) << "the drain waited for the peer";
    EXPECT_LT(m.Now() - start, 100 * vpc::kMillisecond);
    EXPECT_EQ(comState.xoffSent, 0);
    EXPECT_EQ(comState.rxCount, static_cast<std::int16_t>(c.left));
    EXPECT_EQ(comState.txHeld, 1) << "our own output stays held";
    Pump(2 * peer.port->CharacterTime());
    EXPECT_EQ(peer.received, "\x13\x11");
    ComClose();
  }
}

TEST_F(ComTest, FlushWithoutHoldOffSendsNothing) {
  Connect(1);
  OpenDirect(1, 115200, 3);
  ComSetCarrierMode(0);
  peer.Send("junk");
  PumpLine();
  ComFlushInput();
  Pump(2 * peer.port->CharacterTime());
  EXPECT_EQ(ComCharReady(), 0);
  EXPECT_EQ(peer.received, "");
  EXPECT_TRUE(peer.port->Rts());
}

TEST_F(ComTest, ReadOnEmptyRingGivesZeroAndChangesNothing) {
  Connect(1);
  OpenDirect(1);
  EXPECT_EQ(ComReadChar(), 0);
  EXPECT_EQ(comState.rxCount, 0);
  EXPECT_EQ(comState.rxTail, 0);
  EXPECT_EQ(comState.rxHead, 0);
}

TEST_F(ComTest, CharReadyWatchesTheCarrierOnlyInMode2) {
  Connect(1);
  OpenDirect(1);
  peer.Send("X");
  PumpLine();
  peer.port->SetCarrier(false);
  const struct {
    std::int16_t mode;
    std::uint16_t ready;
    std::uint64_t events;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 0, 1}, {2, 0, 2}};
  for (const auto& c : cases) {
    ComSetCarrierMode(c.mode);
    EXPECT_EQ(ComCharReady(), c.ready) << c.mode;
    EXPECT_EQ(m.user_events(), c.events) << c.mode;
  }
  EXPECT_EQ(ComReadChar(), 'X') << "the queue is left alone";
}

}  // namespace
}  // namespace serial_test
