// Tests of the FOSSIL stand-in through INT 14h register blocks, over real UART
// models with a recording backend on COM1's line. COM2-COM4 have no UART.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "vpc/fossil.h"

namespace {

using vpc::Nanos;

constexpr Nanos kChar9600 = 1041667;

struct RecordingBackend : vpc::LineBackend {
  vpc::LinePort* port = nullptr;
  std::vector<std::pair<Nanos, std::uint8_t>> received;
  void Attach(vpc::LinePort& p) override { port = &p; }
  void FromComputer(std::uint8_t byte) override { received.emplace_back(port->Now(), byte); }
  void ControlChanged() override {}
  void Send(const std::string& bytes) {
    for (char c : bytes) port->SendToComputer(static_cast<std::uint8_t>(c));
  }
};

class FossilTest : public ::testing::Test {
 protected:
  FossilTest() {
    com1.Attach(&line);
    SetDivisor(12);
  }

  void SetDivisor(std::uint16_t divisor) {
    com1.Write(uart::reg::kLcr, 0x83);
    com1.Write(uart::reg::kDll, static_cast<std::uint8_t>(divisor & 0xFF));
    com1.Write(uart::reg::kDlm, static_cast<std::uint8_t>(divisor >> 8));
    com1.Write(uart::reg::kLcr, 0x03);
  }

  platform::Int14Registers Call(std::uint8_t function, std::uint8_t al = 0, std::uint16_t dx = 0) {
    platform::Int14Registers regs;
    regs.ax = static_cast<std::uint16_t>(function << 8 | al);
    regs.dx = dx;
    fossil.Service(regs);
    return regs;
  }

  // Lets time pass until the next event, as an idle machine does; with
  // nothing scheduled time stands still.
  void WaitForEvent() {
    if (auto next = scheduler.NextEventTime()) scheduler.AdvanceTo(*next);
    fossil.Poll();
  }
  // Polls once a character time, as the machine's steps do (often enough
  // that nothing overruns in the UART).
  void Advance(Nanos delta) {
    const Nanos end = scheduler.Now() + delta;
    while (scheduler.Now() < end) {
      scheduler.AdvanceTo(std::min(end, scheduler.Now() + kChar9600));
      fossil.Poll();
    }
  }

  vpc::Scheduler scheduler;
  vpc::Uart8250 com1{scheduler};
  RecordingBackend line;
  vpc::FossilStandIn fossil{[this](int n) { return n == 0 ? &com1 : nullptr; }, [this] { WaitForEvent(); }};
};

TEST_F(FossilTest, ActivateAnswersSignatureOnlyWhereADriverAndPortExist) {
  com1.Write(uart::reg::kIer, 0x01);
  auto regs = Call(0x04);
  EXPECT_EQ(regs.ax, 0x1954);
  EXPECT_TRUE(fossil.active(0));
  EXPECT_EQ(com1.Peek().ier, 0) << "the stand-in polls";
  EXPECT_TRUE(com1.Dtr());

  // No UART behind port 1, a port number out of range, an inactive port, no
  // driver at all: AX comes back as given.
  EXPECT_EQ(Call(0x04, 0x77, 1).ax, 0x0477);
  EXPECT_EQ(Call(0x04, 0x77, 0xFFFF).ax, 0x0477);
  EXPECT_EQ(Call(0x03, 0x00, 1).ax, 0x0300);
  fossil.installed = false;
  EXPECT_EQ(Call(0x04, 0x00, 0).ax, 0x0400);
  EXPECT_EQ(Call(0x03, 0x00, 0).ax, 0x0300);
  fossil.installed = true;

  Call(0x05);
  EXPECT_FALSE(fossil.active(0));
  EXPECT_EQ(com1.Peek().ier, 0x01) << "interrupt enable given back";
  EXPECT_EQ(Call(0x03).ax, 0x0300) << "inactive again";
  EXPECT_EQ(fossil.calls(0x04), 4u);
  EXPECT_EQ(fossil.calls(0x03), 3u);
}

TEST_F(FossilTest, LineParametersProgramDivisorAndLineControl) {
  Call(0x04);
  struct Case {
    std::uint8_t al;
    std::uint16_t divisor;
    std::uint8_t lcr;
  } cases[] = {
      {0x43, 384, 0x03},  // 300, 8N1
      {0x63, 192, 0x03},  // 600
      {0x83, 96, 0x03},   // 1200
      {0xA3, 48, 0x03},   // 2400
      {0xC3, 24, 0x03},   // 4800
      {0xE3, 12, 0x03},   // 9600
      {0x03, 6, 0x03},    // 19200
      {0x33, 3, 0x03},    // 38400, parity code 10 = none
      {0x5A, 384, 0x1A},  // 300, 7 bits, even
      {0x0F, 6, 0x0F},    // 19200, 8 bits, odd, two stop bits
  };
  for (const auto& c : cases) {
    com1.Write(uart::reg::kLcr, 0x43);  // break on: a fresh setting ends it
    const auto regs = Call(0x00, c.al);
    const auto r = com1.Peek();
    EXPECT_EQ(r.dll | r.dlm << 8, c.divisor) << "AL " << int(c.al);
    EXPECT_EQ(r.lcr, c.lcr) << "AL " << int(c.al);
    EXPECT_EQ(regs.ax & 0x6008, 0x6008) << "status: transmitter empty";
  }
}

TEST_F(FossilTest, ReceiveBufferFilledByPollAndRead) {
  Call(0x04);
  line.Send("AB");
  Advance(2 * kChar9600);
  EXPECT_EQ(fossil.buffered(0), 2u);
  EXPECT_EQ(Call(0x03).ax & 0x0100, 0x0100) << "data available";
  EXPECT_EQ(Call(0x02).ax, 'A');
  EXPECT_EQ(Call(0x02).ax, 'B');
  EXPECT_EQ(Call(0x03).ax & 0x0100, 0);

  // Receive with wait: the character is still on its way.
  const Nanos sent_at = scheduler.Now() + 5 * vpc::kMillisecond;
  scheduler.At(sent_at, [this] { line.Send("C"); });
  EXPECT_EQ(Call(0x02).ax, 'C');
  EXPECT_EQ(scheduler.Now(), sent_at + kChar9600);

  line.Send("DEF");
  Advance(3 * kChar9600);
  Call(0x0A);
  EXPECT_EQ(fossil.buffered(0), 0u);
  EXPECT_EQ(Call(0x03).ax & 0x0100, 0) << "purged";
}

TEST_F(FossilTest, WaitsGiveUpWhenTimeStandsStill) {
  Call(0x04);
  const auto regs = Call(0x02);
  EXPECT_EQ(regs.ax & 0x8000, 0x8000);
  SetDivisor(0);
  com1.Write(uart::reg::kThr, 'x');  // THR stays full: no baud clock
  EXPECT_EQ(Call(0x01, 'y').ax & 0x8000, 0x8000);
  EXPECT_TRUE(line.received.empty());
}

TEST_F(FossilTest, BufferOverflowDropsAndReportsOverrun) {
  Call(0x04);
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < vpc::FossilStandIn::kBufferSize + extra; ++i) {
    line.Send(std::string(1, static_cast<char>('a' + i % 26)));
    Advance(kChar9600);
  }
  EXPECT_EQ(fossil.buffered(0), vpc::FossilStandIn::kBufferSize);
  EXPECT_EQ(fossil.buffer_overflows(), extra);
  EXPECT_EQ(Call(0x03).ax & 0x0200, 0x0200);
  EXPECT_EQ(Call(0x03).ax & 0x0200, 0) << "reported once";
  EXPECT_EQ(Call(0x02).ax, 'a') << "the oldest characters are kept";
}

TEST_F(FossilTest, TransmitWaitsForTheTransmitterAndFlowControl) {
  Call(0x04);
  Call(0x01, 'H');
  Call(0x01, 'i');
  Call(0x01, '!');  // waits for THR to empty behind 'H'
  EXPECT_EQ(com1.thr_overwrites(), 0u);
  Advance(3 * kChar9600);
  ASSERT_EQ(line.received.size(), 3u);
  EXPECT_EQ(line.received[2], std::make_pair(3 * kChar9600, std::uint8_t{'!'}));

  // CTS/RTS: RTS goes up; a character waits for CTS.
  Call(0x0F, 0x02);
  EXPECT_EQ(fossil.flow_control(0), 0x02);
  EXPECT_TRUE(com1.Rts());
  const Nanos cts_at = scheduler.Now() + 20 * vpc::kMillisecond;
  scheduler.At(cts_at, [this] { com1.SetCts(true); });
  Call(0x01, 'c');
  EXPECT_EQ(scheduler.Now(), cts_at);

  // XON/XOFF on transmit: a received XOFF holds sending until XON, and
  // neither reaches the buffer.
  Call(0x0F, 0x09);
  line.Send("\x13");
  Advance(kChar9600);
  const Nanos xon_sent = scheduler.Now() + 30 * vpc::kMillisecond;
  scheduler.At(xon_sent, [this] { line.Send("\x11"); });
  Call(0x01, 'x');
  EXPECT_EQ(scheduler.Now(), xon_sent + kChar9600);
  EXPECT_EQ(fossil.buffered(0), 0u);
}

TEST_F(FossilTest, StatusDtrAndBreak) {
  Call(0x04);
  com1.SetCarrier(false);
  EXPECT_EQ(Call(0x03).ax, 0x6008) << "transmitter empty, no data, no carrier";
  com1.SetCarrier(true);
  EXPECT_EQ(Call(0x03).ax, 0x6088);
  Call(0x01, 'z');
  EXPECT_EQ(Call(0x03).ax & 0x6000, 0x2000) << "character shifting out";

  Call(0x06, 0);
  EXPECT_FALSE(com1.Dtr());
  Call(0x06, 1);
  EXPECT_TRUE(com1.Dtr());
  Call(0x1A, 1);
  EXPECT_TRUE(com1.Break());
  EXPECT_EQ(com1.Peek().lcr, 0x43);
  Call(0x1A, 0);
  EXPECT_FALSE(com1.Break());
  EXPECT_EQ(com1.Peek().lcr, 0x03);
  Call(0x05);
  EXPECT_TRUE(com1.Dtr()) << "deactivation leaves DTR";
}

}  // namespace
