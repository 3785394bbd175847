// Races between the receive handler and the application side of the driver,
// as real hardware can produce them: an interrupt taken between any two
// steps of the application.
//
// The virtual PC delivers a pending interrupt at the start of each platform
// call made with interrupts on, and every call costs a fixed slice of
// virtual time. A received character whose arrival is moved through a
// window one slice at a time therefore has its interrupt taken at every
// step boundary of the operation under test in turn, including between a
// register read and the write built on it. Each instant gets a fresh
// machine.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc_ports.h"
#include "serial/com.h"
#include "tests/serial/com_fixture.h"

namespace serial_test {
namespace {

constexpr std::uint32_t kRate = 115200;
constexpr vpc::Nanos kSlice = 1 * vpc::kMicrosecond;  // the default call cost

// One try: a fresh machine with COM1 open, the ring filled to its high
// mark, and one more character scheduled to finish arriving `delay` after
// `act` starts. Returns what `check` says about the outcome.
template <typename Act, typename Check>
::testing::AssertionResult AtInstant(std::int16_t handshake, vpc::Nanos delay, Act act, Check check) {
  ComResetState();
  vpc::MachineOptions o;
  o.dos_clock_start = vpc::DateTime{2026, 3, 4, 10, 0, 0, 0};
  vpc::Machine m(o);
  Peer peer;
  m.AttachLine(1, &peer);
  peer.port->SetCarrier(true);
  peer.port->SetCts(true);
  std::int16_t irq = 0;
  ComOpen(1, irq, 8, 0, 1, kRate, handshake, 0);
  // The ring as a long burst leaves it: one character short of holding the
  // peer off.
  comState.rxHead = kComHighMark;
  comState.rxCount = kComHighMark;
  // The character goes on the wire one character time ahead of its
  // arrival, so the operation starts a character time from now.
  const vpc::Nanos start = m.Now() + peer.port->CharacterTime();
  m.scheduler().At(start + delay - peer.port->CharacterTime(), [&] { peer.Send("y"); });
  // Straight there: a platform call polling meanwhile would be taken for
  // an idle wait and jump to the arrival.
  m.scheduler().AdvanceTo(start);
  act();
  // Let everything on the wire finish, both ways.
  const vpc::Nanos end = m.Now() + 40 * peer.port->CharacterTime();
  while (m.Now() < end) platform::BiosTickCount();
  ::testing::AssertionResult result = check(m, peer);
  ComClose();
  ComResetState();
  return result;
}

// Instants from shortly before the operation until well after it.
template <typename Try>
void EveryInstant(vpc::Nanos window, Try attempt) {
  for (vpc::Nanos delay = kSlice; delay <= window; delay += kSlice) {
    ASSERT_TRUE(attempt(delay)) << "interrupt " << delay << " ns into the operation";
  }
}

// The handler's XOFF and the application's next character both need the
// transmit holding register. Were the handler to run between the
// application's look at the line status and its write, both would find
// the register empty, and the application's write would replace the XOFF
// the handler had just put there.
TEST(ComRaceTest, HandlerXoffAndWriteCharNeverShareTheHoldingRegister) {
  EveryInstant(60 * kSlice, [](vpc::Nanos delay) {
    return AtInstant(
        /*handshake=*/1, delay,
        [] {
          // 'B' goes straight into the shift register; 'A' then waits in
          // the holding register, so a second write would overwrite it.
          ComWriteChar('B');
          ComWriteChar('A');
        },
        [](vpc::Machine& m, Peer& peer) -> ::testing::AssertionResult {
          if (m.uart(1).thr_overwrites() != 0)
            return ::testing::AssertionFailure() << "a byte was written over a full holding register";
          // The XOFF may go before, between or after the two, but all
          // three must reach the peer, 'B' ahead of 'A'.
          const std::string& got = peer.received;
          if (got.size() != 3 || got.find('\x13') == std::string::npos || got.find('B') > got.find('A'))
            return ::testing::AssertionFailure() << "peer received " << ::testing::PrintToString(got);
          if (comState.xoffSent == 0) return ::testing::AssertionFailure() << "XOFF not recorded";
          return ::testing::AssertionSuccess();
        });
  });
}

// Raising DTR reads modem control and writes it back with DTR set. The
// handler drops RTS when the ring passes its high mark; a write built on a
// value read before that drop would raise RTS again, and the peer would
// never be held off.
TEST(ComRaceTest, ModemControlChangesKeepTheHandlersRtsDrop) {
  struct Case {
    const char* what;
    void (*act)();
  };
  const Case cases[] = {
      {"DTR on", [] { ComSetDtr(1); }},
      {"DTR off", [] { ComSetDtr(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EveryInstant(30 * kSlice, [&](vpc::Nanos delay) {
      return AtInstant(/*handshake=*/2, delay, c.act, [](vpc::Machine& m, Peer&) -> ::testing::AssertionResult {
        if (comState.rtsDropped == 0) return ::testing::AssertionFailure() << "the handler did not drop RTS";
        if ((m.uart(1).Peek().mcr & uart::mcr::kRts) != 0)
          return ::testing::AssertionFailure() << "the handler's RTS drop was undone";
        return ::testing::AssertionSuccess();
      });
    });
  }
}


// A 16550A whose FIFO an earlier program switched on (the driver never
// touches the FIFO control register) can hold several characters behind a
// single interrupt: here a burst arrives while interrupts are off. Its
// request stays up while the FIFO holds its trigger level, so after the
// end of interrupt no fresh edge comes for the rest; and below the trigger
// level only the character timeout asks again, four character times after
// each read. A handler that takes one character an interrupt falls behind
// the line and the FIFO overruns; one that reads while line status says a
// character waits keeps up.
TEST(ComRaceTest, FifoLeftOnGivesEveryCharacterInOrder) {
  const std::uint8_t triggers[] = {0x00, 0x40, 0x80, 0xC0};  // 1, 4, 8, 14 bytes
  for (std::uint8_t trigger : triggers) {
    SCOPED_TRACE(::testing::Message() << "trigger bits " << static_cast<int>(trigger));
    ComResetState();
    vpc::MachineOptions o;
    o.dos_clock_start = vpc::DateTime{2026, 3, 4, 10, 0, 0, 0};
    vpc::Machine m(o);
    m.uart(1).SetChip(vpc::Uart8250::Chip::k16550A);
    Peer peer;
    m.AttachLine(1, &peer);
    peer.port->SetCarrier(true);
    peer.port->SetCts(true);
    platform::PortOut(uart::kComBase[0] + uart::fcr::kFcrOffset,
                      static_cast<std::uint8_t>(uart::fcr::kEnable | uart::fcr::kClearReceive | trigger));
    std::int16_t irq = 0;
    ComOpen(1, irq, 8, 0, 1, kRate, 0, 0);
    ASSERT_TRUE(m.uart(1).FifoOn());

    std::string sent;
    for (int i = 0; i < 200; ++i) sent.push_back(static_cast<char>('!' + i % 90));
    peer.Send(sent);
    // Interrupts off for ten character times, as a long DOS call may keep
    // them: ten characters wait in the FIFO.
    platform::DisableInterrupts();
    const vpc::Nanos ct = peer.port->CharacterTime();
    const vpc::Nanos until = m.Now() + 10 * ct + ct / 2;
    while (m.Now() < until) platform::BiosTickCount();
    platform::EnableInterrupts();

    std::string got;
    const vpc::Nanos end = m.Now() + 260 * ct;
    while (m.Now() < end) {
      if (ComCharReady() != 0) got.push_back(static_cast<char>(ComReadChar()));
    }
    EXPECT_EQ(m.uart(1).overruns(), 0u);
    EXPECT_EQ(got, sent);
    ComClose();
    ComResetState();
  }
}

}  // namespace
}  // namespace serial_test
