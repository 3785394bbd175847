// Register-level tests of the 8250/16450 model, driven only through its
// register offsets and its line side, with a recording backend on the line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vpc/uart8250.h"

namespace {

using vpc::Nanos;

// Drives a simulated UART through its registers, moves a simulated clock and compares what shows
// up on the line, in the registers and in the callbacks. A byte written to the transmit register
// reaches LineRecordingBackend, which stamps it with the port's time; a byte given to
// SendToComputer comes back through on_receive into the fixture's arrivals. Time stands still
// until a test advances the scheduler, so expected times are exact to the nanosecond. Attach has
// to come first, because the recorder reads the time and the pin levels through the port pointer
// it gets there.
struct LineRecordingBackend : vpc::LineBackend {
  vpc::LinePort* port = nullptr;
  std::vector<std::pair<Nanos, std::uint8_t>> received;
  // The defaulted comparison lets a test compare the whole history as one vector, so a missing,
  // extra or reordered notification fails it.
  struct Controls {
    bool dtr, rts, brk;
    bool operator==(const Controls&) const = default;
  };
  std::vector<Controls> controls;

  void Attach(vpc::LinePort& p) override { port = &p; }
  void FromComputer(std::uint8_t byte) override { received.emplace_back(port->Now(), byte); }
  // The notification carries no arguments, so the levels are read back here; the UART must have
  // settled them before it calls.
  void ControlChanged() override { controls.push_back({port->Dtr(), port->Rts(), port->Break()}); }
};

// GoogleTest builds a new fixture for each test, so the clock starts at 0 and the divisor at its
// power-on 0. A test that needs characters to move must set a divisor itself.
class UartTest : public ::testing::Test {
 protected:
  UartTest() {
    uart.Attach(&line);
    uart.on_receive = [this](std::uint8_t byte, bool overrun) {
      arrivals.push_back({scheduler.Now(), byte, overrun});
    };
  }

  // Also sets 8 data bits, so that a character is the 10 bits of 8N1.
  void SetDivisor(std::uint16_t divisor) {
    // Forces both word length bits on but keeps the stop, parity and break bits, so the frame is
    // 8N1 only if those were clear.
    const std::uint8_t lcr = uart.Read(uart::reg::kLcr) | uart::lcr::kWordLengthMask;
    uart.Write(uart::reg::kLcr, lcr | uart::lcr::kDlab);
    uart.Write(uart::reg::kDll, static_cast<std::uint8_t>(divisor & 0xFF));
    uart.Write(uart::reg::kDlm, static_cast<std::uint8_t>(divisor >> 8));
    // DLAB has to go off again, or offsets 0 and 1 would keep reaching the divisor instead of the
    // data and interrupt enable registers.
    uart.Write(uart::reg::kLcr, lcr & ~uart::lcr::kDlab);
  }
  // An event due exactly at the target time is run. The checks that stop one nanosecond short and
  // then step on rely on this.
  void Advance(Nanos delta) { scheduler.AdvanceTo(scheduler.Now() + delta); }
  // Not a passive look: the read clears the overrun bit, so a test that needs two status bits must
  // take them from one call.
  std::uint8_t Lsr() { return uart.Read(uart::reg::kLsr); }
  // Clears the transmitter-empty interrupt, but only when that is the source being reported.
  std::uint8_t Iir() { return uart.Read(uart::reg::kIir); }

  struct Arrival {
    Nanos t;
    std::uint8_t byte;
    bool overrun;
  };

  // Declared before uart because members are built in declaration order and uart's initialiser
  // uses it.
  vpc::Scheduler scheduler;
  vpc::Uart8250 uart{scheduler};
  LineRecordingBackend line;
  std::vector<Arrival> arrivals;
};

// 10 bits at 2400 bit/s: 4,166,666.67 ns, rounded to the nearest ns.
constexpr Nanos kChar2400 = 4166667;

TEST_F(UartTest, PowerOnValuesAndRegisterReadback) {
  // Raising CTS before the reset shows that Reset keeps the input's level but drops the delta that
  // the change would have left.
  uart.SetCts(true);
  uart.Reset();
  const auto r = uart.Peek();
  EXPECT_EQ(r.ier, 0);
  EXPECT_EQ(r.lcr, 0);
  EXPECT_EQ(r.mcr, 0);
  EXPECT_EQ(r.lsr, 0x60);
  EXPECT_EQ(r.msr, uart::msr::kCts) << "inputs present, no deltas";
  EXPECT_EQ(r.dll | r.dlm | r.scr, 0);
  EXPECT_EQ(Iir(), uart::iir::kNonePending);
  // The divisor is still 0 here, so there is no rate to compute and 0 stands for a stopped clock.
  EXPECT_EQ(uart.BitRate(), 0u);

  // Bits a 16450 does not implement read 0; the rest read back as written.
  struct Case {
    // 0xEF leaves out the loopback bit, 0x10, and 0x7F leaves out DLAB, 0x80, so the writes
    // neither cut the line nor redirect offsets 0 and 1.
    std::uint8_t offset, written, read;
  } cases[] = {
      {uart::reg::kIer, 0xFF, 0x0F},
      {uart::reg::kMcr, 0xEF, 0x0F},
      {uart::reg::kLcr, 0x7F, 0x7F},
      {uart::reg::kScr, 0xA5, 0xA5},
  };
  for (const auto& c : cases) {
    uart.Write(c.offset, c.written);
    EXPECT_EQ(uart.Read(c.offset), c.read) << "offset " << int(c.offset);
  }
  EXPECT_EQ(Lsr() & 0x80, 0);
  // The loop left all four sources enabled; they have to be off for IIR to read exactly "none
  // pending".
  uart.Write(uart::reg::kIer, 0);
  EXPECT_EQ(Iir(), 0x01) << "IIR bits 7-3 read 0";
}

TEST_F(UartTest, DivisorLatchIsReachedOnlyWithDlab) {
  // IER shares offset 1 with the high divisor byte, so a value is put there first to show that the
  // write under DLAB goes elsewhere.
  uart.Write(uart::reg::kIer, 0x05);
  uart.Write(uart::reg::kLcr, 0x83);
  uart.Write(uart::reg::kDll, 0x80);
  uart.Write(uart::reg::kDlm, 0x01);
  EXPECT_EQ(uart.Read(uart::reg::kDll), 0x80);
  EXPECT_EQ(uart.Read(uart::reg::kDlm), 0x01);
  uart.Write(uart::reg::kLcr, 0x03);
  EXPECT_EQ(uart.Read(uart::reg::kIer), 0x05) << "IER untouched by divisor writes";
  EXPECT_EQ(uart.BitRate(), 115200u / 384);
  // The bytes 0x01 and 0x80 make 384, which gives 300 bit/s and 33,333,333.33 ns a character.
  // Truncating agrees with rounding here; for divisor 48 the fraction is two thirds, so the
  // rounded constant is needed.
  EXPECT_EQ(uart.CharacterTime(), 10 * 384 * vpc::kSecond / 115200);
  SetDivisor(48);
  EXPECT_EQ(uart.CharacterTime(), kChar2400);
  EXPECT_EQ(uart.BitRate(), 2400u);
}

TEST_F(UartTest, InterruptIdentificationPriorityAndClearing) {
  SetDivisor(1);
  uart.Write(uart::reg::kIer, 0x0F);  // every source; THR is empty, so THRE at once
  EXPECT_TRUE(uart.InterruptPending());
  uart.SetCarrier(true);
  uart.SendToComputer('a');
  uart.SendToComputer('b');  // overruns 'a'
  // At divisor 1 a character takes about 87 microseconds, so both have arrived well within the
  // millisecond.
  Advance(vpc::kMillisecond);

  // Each read clears the source it reports and uncovers the next one down.
  EXPECT_EQ(Iir(), uart::iir::kLineStatus);
  EXPECT_EQ(Iir(), uart::iir::kLineStatus) << "IIR read does not clear line status";
  Lsr();
  EXPECT_EQ(Iir(), uart::iir::kReceivedData);
  EXPECT_EQ(uart.Read(uart::reg::kRbr), 'b');
  // Still pending although IIR was read three times already: those reads reported higher sources
  // and so left this one latched.
  EXPECT_EQ(Iir(), uart::iir::kThrEmpty);
  EXPECT_EQ(Iir(), uart::iir::kModemStatus) << "reading IIR cleared THRE";
  uart.Read(uart::reg::kMsr);
  EXPECT_EQ(Iir(), uart::iir::kNonePending);
  EXPECT_FALSE(uart.InterruptPending());
}

TEST_F(UartTest, EachSourceNeedsItsEnableBit) {
  SetDivisor(1);
  uart.SetDsr(true);
  uart.SendToComputer('x');
  uart.SendToComputer('y');
  Advance(vpc::kMillisecond);
  // Conditions pending: OE, DR, modem status delta; THRE latched only when
  // its enable goes on while THR is empty.
  struct Case {
    std::uint8_t ier, iir;
  } cases[] = {
      {0x00, uart::iir::kNonePending},
      {uart::ier::kModemStatus, uart::iir::kModemStatus},
      {uart::ier::kReceivedData, uart::iir::kReceivedData},
      {uart::ier::kLineStatus, uart::iir::kLineStatus},
  };
  // One setup serves all the rows because reading IIR clears none of these three conditions; only
  // reads of LSR, RBR or MSR would.
  for (const auto& c : cases) {
    uart.Write(uart::reg::kIer, c.ier);
    EXPECT_EQ(uart.Peek().ier, c.ier);
    EXPECT_EQ(uart.Read(uart::reg::kIir), c.iir) << "IER " << int(c.ier);
  }
  uart.Write(uart::reg::kIer, 0);
  // The step from off to on is what latches the interrupt. The second IIR read below finds
  // nothing, although THR is still empty.
  uart.Write(uart::reg::kIer, uart::ier::kThrEmpty);
  EXPECT_EQ(Iir(), uart::iir::kThrEmpty);
  EXPECT_EQ(Iir(), uart::iir::kNonePending);
}

TEST_F(UartTest, ThrWriteClearsThrEmptyInterruptUntilHoldingRegisterEmptiesAgain) {
  SetDivisor(48);
  uart.Write(uart::reg::kIer, uart::ier::kThrEmpty);
  ASSERT_TRUE(uart.InterruptPending());
  uart.Write(uart::reg::kThr, 'A');  // moves straight to the shift register: THR empty again
  EXPECT_EQ(Iir(), uart::iir::kThrEmpty);
  uart.Write(uart::reg::kThr, 'B');  // held behind 'A'
  EXPECT_FALSE(uart.InterruptPending());
  Advance(kChar2400);  // 'A' done, 'B' moves in
  EXPECT_TRUE(uart.InterruptPending());
}

TEST_F(UartTest, TransmitPacedByDivisorWithThreAndTemt) {
  SetDivisor(48);
  uart.Write(uart::reg::kThr, 'A');
  EXPECT_EQ(Lsr() & 0x60, uart::lsr::kThrEmpty) << "A in the shift register";
  uart.Write(uart::reg::kThr, 'B');
  EXPECT_EQ(Lsr() & 0x60, 0);
  uart.Write(uart::reg::kThr, 'C');  // driver error: overwrites B
  EXPECT_EQ(uart.thr_overwrites(), 1u);

  Advance(kChar2400 - 1);
  EXPECT_TRUE(line.received.empty());
  Advance(1);
  Advance(kChar2400);
  using Sent = std::vector<std::pair<Nanos, std::uint8_t>>;
  // The second character starts the moment the first ends, so it is due at twice the rounded time,
  // 8,333,334 ns, not at 20 bits rounded once.
  EXPECT_EQ(line.received, (Sent{{kChar2400, 'A'}, {2 * kChar2400, 'C'}}));
  EXPECT_EQ(Lsr() & 0x60, 0x60);
}

TEST_F(UartTest, CharacterTimeFollowsTheFrame) {
  // At 2400 bit/s one bit is 416,666.67 ns.
  struct Case {
    const char* frame;
    std::uint8_t lcr;
    double bits;
  };
  // The bits are start, data, parity and stop together: 0x1A is 1+7+1+1 = 10 and 0x0F is 1+8+1+2 =
  // 12. With five data bits the long stop setting means one and a half, so 0x04 gives 1+5+1.5 =
  // 7.5.
  const Case cases[] = {
      {"8N1", 0x03, 10}, {"7E1", 0x1A, 10}, {"8N2", 0x07, 11}, {"8O2", 0x0F, 12},
      {"5N1", 0x00, 7},  {"5N1.5", 0x04, 7.5}, {"6E2", 0x1D, 10}, {"7N1", 0x02, 9},
  };
  for (const Case& c : cases) {
    // A new clock and UART for each row, so that `expected` can be used as an absolute time.
    vpc::Scheduler sched;
    vpc::Uart8250 u{sched};
    LineRecordingBackend wire;
    u.Attach(&wire);
    u.Write(uart::reg::kLcr, uart::lcr::kDlab);
    u.Write(uart::reg::kDll, 48);
    // Sets the frame under test and drops DLAB in the same write, which makes THR reachable below.
    u.Write(uart::reg::kLcr, c.lcr);
    const Nanos expected = static_cast<Nanos>(c.bits * 1e9 / 2400 + 0.5);
    EXPECT_EQ(u.CharacterTime(), expected) << c.frame;
    u.Write(uart::reg::kThr, 'A');
    sched.AdvanceTo(expected - 1);
    EXPECT_TRUE(wire.received.empty()) << c.frame;
    sched.AdvanceTo(expected);
    EXPECT_EQ(wire.received.size(), 1u) << c.frame;
    u.SendToComputer('b');
    sched.AdvanceTo(2 * expected - 1);
    EXPECT_EQ(u.Read(uart::reg::kLsr) & uart::lsr::kDataReady, 0) << c.frame;
    sched.AdvanceTo(2 * expected);
    EXPECT_EQ(u.Read(uart::reg::kLsr) & uart::lsr::kDataReady, uart::lsr::kDataReady) << c.frame;
  }
}

TEST_F(UartTest, ReceiveBackToBackOverrunAndErrorClearing) {
  SetDivisor(48);
  for (std::uint8_t b : {'1', '2', '3'}) uart.SendToComputer(b);
  // The count includes the character already on its way, not just those waiting behind it.
  EXPECT_EQ(uart.PendingToComputer(), 3u);
  Advance(kChar2400);
  EXPECT_EQ(uart.Read(uart::reg::kRbr), '1');
  Advance(2 * kChar2400);  // '2' and '3' arrive, '3' overruns '2'
  ASSERT_EQ(arrivals.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(arrivals[i].t, (i + 1) * kChar2400);
  EXPECT_FALSE(arrivals[1].overrun);
  EXPECT_TRUE(arrivals[2].overrun);
  EXPECT_EQ(uart.overruns(), 1u);

  // The mask keeps data ready and overrun and leaves out the transmitter bits. '2' was no overrun,
  // since '1' had been read before it arrived.
  EXPECT_EQ(Lsr() & 0x03, uart::lsr::kDataReady | uart::lsr::kOverrun);
  EXPECT_EQ(Lsr() & 0x03, uart::lsr::kDataReady) << "OE cleared by the LSR read, DR stays";
  EXPECT_EQ(uart.Read(uart::reg::kRbr), '3');
  EXPECT_EQ(Lsr() & uart::lsr::kDataReady, 0);
}

TEST_F(UartTest, DropPendingKeepsTheCharacterOnTheWire) {
  SetDivisor(48);
  for (std::uint8_t b : {'a', 'b', 'c'}) uart.SendToComputer(b);
  // Half a character time in, 'a' is part way through its frame and the other two have not
  // started, so only they can be dropped.
  Advance(kChar2400 / 2);
  uart.DropPendingToComputer();
  EXPECT_EQ(uart.PendingToComputer(), 1u);
  Advance(10 * kChar2400);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].byte, 'a');
  EXPECT_EQ(uart.PendingToComputer(), 0u);
}

TEST_F(UartTest, DivisorZeroStopsBothDirectionsUntilSet) {
  uart.Write(uart::reg::kThr, 'T');
  uart.SendToComputer('R');
  Advance(vpc::kSecond);
  EXPECT_TRUE(line.received.empty());
  EXPECT_TRUE(arrivals.empty());
  EXPECT_EQ(Lsr() & uart::lsr::kThrEmpty, 0) << "the character waits in THR";
  EXPECT_EQ(uart.PendingToComputer(), 1u);

  SetDivisor(48);
  Advance(kChar2400);
  ASSERT_EQ(line.received.size(), 1u);
  // A full character time is counted from the moment the divisor is set; the second spent waiting
  // earns no credit.
  EXPECT_EQ(line.received[0].first, vpc::kSecond + kChar2400);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].t, vpc::kSecond + kChar2400);
}

TEST_F(UartTest, ModemStatusDeltasLatchUntilRead) {
  struct Case {
    void (vpc::Uart8250::*set)(bool);
    std::uint8_t state, delta_on_rise, delta_on_fall;
  } cases[] = {
      {&vpc::Uart8250::SetCts, uart::msr::kCts, uart::msr::kDeltaCts, uart::msr::kDeltaCts},
      {&vpc::Uart8250::SetDsr, uart::msr::kDsr, uart::msr::kDeltaDsr, uart::msr::kDeltaDsr},
      {&vpc::Uart8250::SetCarrier, uart::msr::kDcd, uart::msr::kDeltaDcd, uart::msr::kDeltaDcd},
      {&vpc::Uart8250::SetRing, uart::msr::kRi, 0, uart::msr::kTrailingRi},  // trailing edge only
  };
  for (const auto& c : cases) {
    (uart.*c.set)(true);
    (uart.*c.set)(true);
    // Setting the same level twice must add nothing. Each row ends with the input low and the
    // deltas read, so the next one starts from 0.
    EXPECT_EQ(uart.Read(uart::reg::kMsr), c.state | c.delta_on_rise);
    EXPECT_EQ(uart.Read(uart::reg::kMsr), c.state) << "deltas cleared by the read";
    (uart.*c.set)(false);
    EXPECT_EQ(uart.Read(uart::reg::kMsr), c.delta_on_fall);
    EXPECT_EQ(uart.Read(uart::reg::kMsr), 0);
  }
}

TEST_F(UartTest, LoopbackTurnsOutputsIntoInputsAndCutsTheLine) {
  SetDivisor(48);
  uart.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kRts);
  uart.SetCarrier(true);
  // This read and the clear below remove the traces of the setup, so that what follows shows the
  // effect of loopback alone.
  uart.Read(uart::reg::kMsr);
  line.controls.clear();

  uart.Write(uart::reg::kMcr, uart::mcr::kLoop | uart::mcr::kDtr | uart::mcr::kOut1);
  EXPECT_TRUE(uart.Loopback());
  EXPECT_FALSE(uart.Out1()) << "the OUT pins are held inactive in loopback";
  // The line sees DTR drop although its bit is still set in MCR.
  EXPECT_EQ(line.controls, (std::vector<LineRecordingBackend::Controls>{{false, false, false}}));
  // CTS = RTS (off), DSR = DTR (on), RI = OUT1 (on), DCD = OUT2 (off).
  EXPECT_EQ(uart.Read(uart::reg::kMsr),
            uart::msr::kDsr | uart::msr::kRi | uart::msr::kDeltaDsr | uart::msr::kDeltaDcd);

  uart.Write(uart::reg::kThr, 0x55);
  uart.SendToComputer('x');  // from the line: lost in loopback
  Advance(kChar2400);
  EXPECT_TRUE(line.received.empty());
  EXPECT_EQ(Lsr() & uart::lsr::kDataReady, uart::lsr::kDataReady);
  EXPECT_EQ(uart.Read(uart::reg::kRbr), 0x55);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].t, kChar2400);

  uart.Write(uart::reg::kMcr, uart::mcr::kDtr);
  EXPECT_EQ(line.controls.back(), (LineRecordingBackend::Controls{true, false, false}));
  // The carrier set before loopback was remembered and shows again. The mask hides the deltas
  // raised by switching back.
  EXPECT_EQ(uart.Read(uart::reg::kMsr) & 0xF0, uart::msr::kDcd) << "line inputs again";
}

TEST_F(UartTest, DtrRtsAndBreakReportedToTheLineOnChangeOnly) {
  using C = LineRecordingBackend::Controls;
  // What a tracer taking the changes after every on_change would see.
  std::vector<std::uint8_t> taken;
  uart.on_change = [&] {
    // on_change also fires for other reasons, such as interrupt changes, so an empty result is
    // skipped.
    if (const std::uint8_t c = uart.TakeControlChanges()) taken.push_back(c);
  };
  uart.Write(uart::reg::kMcr, uart::mcr::kDtr);
  uart.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kOut2);  // no line change
  uart.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kRts);
  uart.Write(uart::reg::kLcr, 0x03 | uart::lcr::kBreak);
  uart.Write(uart::reg::kLcr, 0x03);
  uart.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kLoop);  // both held off
  uart.Write(uart::reg::kMcr, 0);  // no line change
  EXPECT_EQ(line.controls, (std::vector<C>{{true, false, false},
                                           {true, true, false},
                                           {true, true, true},
                                           {true, true, false},
                                           {false, false, false}}));
  using U = vpc::Uart8250;
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{U::kControlDtr, U::kControlRts, U::kControlBreak,
                                              U::kControlBreak, U::kControlDtr | U::kControlRts}));

  // Changes not yet taken add up; a level changed and changed back is none.
  uart.on_change = nullptr;
  uart.Write(uart::reg::kMcr, uart::mcr::kDtr);
  uart.Write(uart::reg::kMcr, uart::mcr::kRts);
  // Levels are compared with those at the last take, when all were off. DTR is off again, so only
  // RTS differs, and taking it makes the present levels the new reference.
  EXPECT_EQ(uart.TakeControlChanges(), U::kControlRts) << "DTR rose and fell again";
  EXPECT_EQ(uart.TakeControlChanges(), 0);
}

TEST_F(UartTest, OnChangeFollowsTheInterruptOutput) {
  SetDivisor(48);
  uart.Write(uart::reg::kIer, uart::ier::kReceivedData);
  std::vector<bool> seen;
  // Sampling inside the callback checks that the interrupt output is already up to date when the
  // UART reports a change.
  uart.on_change = [&] { seen.push_back(uart.InterruptPending()); };
  uart.SendToComputer('z');
  Advance(kChar2400);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back()) << "told when the character arrived";
  uart.Read(uart::reg::kRbr);
  EXPECT_FALSE(seen.back()) << "told when the read dropped INTR";
}

}  // namespace

namespace {

// The 16550A variant: FIFO control, a 16-byte receive FIFO with its trigger
// level and character timeout, and the FIFO bits of IIR. A 16450 ignores
// the FIFO control register.
TEST_F(UartTest, Fifo16550AHoldsSixteenAndInterruptsByTriggerAndTimeout) {
  SetDivisor(1);
  const Nanos ct = uart.CharacterTime();
  uart.Write(uart::reg::kIer, uart::ier::kReceivedData);

  // A 16450: the write to offset 2 does nothing.
  uart.Write(uart::fcr::kFcrOffset, uart::fcr::kEnable);
  EXPECT_FALSE(uart.FifoOn());
  EXPECT_EQ(Iir(), uart::iir::kNonePending);

  uart.SetChip(vpc::Uart8250::Chip::k16550A);
  SetDivisor(1);
  uart.Write(uart::reg::kIer, uart::ier::kReceivedData);
  uart.Write(uart::fcr::kFcrOffset, uart::fcr::kEnable | 0x80);  // trigger at 8
  ASSERT_TRUE(uart.FifoOn());
  EXPECT_EQ(Iir(), uart::iir::kFifosOn | uart::iir::kNonePending);

  for (int i = 0; i < 7; ++i) line.port->SendToComputer(static_cast<std::uint8_t>('a' + i));
  Advance(7 * ct);
  // Seven waiting, below the trigger: data ready, no interrupt yet.
  EXPECT_TRUE(Lsr() & uart::lsr::kDataReady);
  EXPECT_FALSE(uart.InterruptPending());
  // Four character times of quiet bring the timeout.
  Advance(4 * ct);
  EXPECT_EQ(Iir(), uart::iir::kFifosOn | uart::iir::kCharacterTimeout);
  // A read clears it and starts the count again.
  EXPECT_EQ(uart.Read(uart::reg::kRbr), 'a');
  EXPECT_FALSE(uart.InterruptPending());

  // Ten more: 16 held, the trigger level passed, the 17th lost to overrun.
  for (int i = 0; i < 11; ++i) line.port->SendToComputer(static_cast<std::uint8_t>('h' + i));
  // Six were left after the read, so 6 + 11 = 17 arrive for 16 places and 'r' is lost.
  Advance(11 * ct);
  EXPECT_EQ(Iir(), uart::iir::kFifosOn | uart::iir::kReceivedData);
  EXPECT_EQ(uart.overruns(), 1u);
  EXPECT_TRUE(Lsr() & uart::lsr::kOverrun);
  std::string got;
  while (Lsr() & uart::lsr::kDataReady) got.push_back(static_cast<char>(uart.Read(uart::reg::kRbr)));
  // An overrun with the FIFO on keeps the old characters and loses the new one, the reverse of the
  // single register, where the newest replaces the unread one. 'a' is absent because it was read
  // earlier.
  EXPECT_EQ(got, "bcdefghijklmnopq");
  EXPECT_FALSE(uart.InterruptPending());

  // Switching the FIFO off empties it and leaves a plain 16450 register.
  line.port->SendToComputer('x');
  Advance(ct);
  uart.Write(uart::fcr::kFcrOffset, 0);
  EXPECT_FALSE(Lsr() & uart::lsr::kDataReady);
  EXPECT_EQ(Iir(), uart::iir::kNonePending);
}

}  // namespace
