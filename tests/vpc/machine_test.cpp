// Tests of the virtual PC as a whole, driven through the platform seam as the
// program drives it: pacing, interrupt delivery on the board, the clocks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "vpc/machine.h"

namespace {

using vpc::Nanos;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kIrq4Vector = pic::kMasterVectorBase + 4;

vpc::MachineOptions Options(vpc::Pacing pacing = vpc::Pacing::kVirtual) {
  vpc::MachineOptions o;
  o.pacing = pacing;
  o.dos_clock_start = vpc::DateTime{2026, 3, 1, 12, 0, 0, 0};
  o.time_limit = 3600 * vpc::kSecond;
  return o;
}

void Out(std::uint8_t offset, std::uint8_t value) { platform::PortOut(kCom1 + offset, value); }
std::uint8_t In(std::uint8_t offset) { return platform::PortIn(kCom1 + offset); }

void SetDivisor(std::uint16_t divisor, std::uint8_t lcr = 0x03) {
  Out(uart::reg::kLcr, uart::lcr::kDlab);
  Out(uart::reg::kDll, static_cast<std::uint8_t>(divisor & 0xFF));
  Out(uart::reg::kDlm, static_cast<std::uint8_t>(divisor >> 8));
  Out(uart::reg::kLcr, lcr);
}

// ---- Pacing --------------------------------------------------------------------

// A wait for the transmitter at 2 bit/s (one character: 5 s) that reads
// something else on every pass as well, as the serial driver's waits read
// the carrier or the tick count.
TEST(VirtualPacing, AWaitPollingSeveralPlacesInTurnIsIdle) {
  struct Case {
    const char* name;
    std::function<void()> also_read;
  };
  const Case cases[] = {
      {"modem status", [] { In(uart::reg::kMsr); }},
      {"tick count", [] { platform::BiosTickCount(); }},
      {"modem status and DOS time",
       [] {
         In(uart::reg::kMsr);
         platform::GetDosTime();
       }},
  };
  for (const Case& c : cases) {
    vpc::Machine m(Options());
    long passes = 0;
    m.Run([&] {
      SetDivisor(57600);
      Out(uart::reg::kThr, 'A');
      while ((In(uart::reg::kLsr) & uart::lsr::kTxEmpty) == 0 && passes < 1000000) {
        c.also_read();
        ++passes;
      }
      platform::ProgramEnd(0);
    });
    EXPECT_GE(m.Now(), 5 * vpc::kSecond) << c.name;
    EXPECT_LT(passes, 2000) << c.name << ": the wait was not seen as idle";
  }
}

// A handler that sends a character and waits for the transmitter to empty:
// machine time must move while it runs, in real pacing as in virtual.
struct HandlerWait {
  static inline bool sent_and_emptied = false;
  static inline int calls = 0;
  static void Handler() {
    ++calls;
    platform::PortIn(kCom1 + uart::reg::kIir);
    platform::PortOut(kCom1 + uart::reg::kIer, 0);
    platform::PortOut(kCom1 + uart::reg::kThr, 'Z');
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((platform::PortIn(kCom1 + uart::reg::kLsr) & uart::lsr::kTxEmpty) == 0)
      if (std::chrono::steady_clock::now() > give_up) {
        platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
        return;
      }
    sent_and_emptied = true;
    platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
  }
};

TEST(Pacing, TimeRunsWhileAHandlerWaitsForTheTransmitter) {
  for (vpc::Pacing pacing : {vpc::Pacing::kVirtual, vpc::Pacing::kReal}) {
    HandlerWait::sent_and_emptied = false;
    HandlerWait::calls = 0;
    vpc::Machine m(Options(pacing));
    vpc::RunResult r = m.Run([] {
      const platform::FarAddress saved = platform::GetInterruptVector(kIrq4Vector);
      const std::uint8_t mask = platform::PortIn(pic::kMasterMask);
      platform::SetInterruptVector(kIrq4Vector, platform::AddressOfHandler(HandlerWait::Handler));
      SetDivisor(96);  // 1200 bit/s: about 8 ms a character
      Out(uart::reg::kMcr, uart::mcr::kOut2);
      platform::PortOut(pic::kMasterMask, mask & ~0x10);
      Out(uart::reg::kIer, uart::ier::kThrEmpty);  // the holding register is empty: at once
      for (int i = 0; i < 1000 && HandlerWait::calls == 0; ++i) platform::BiosTickCount();
      platform::PortOut(pic::kMasterMask, mask);
      Out(uart::reg::kMcr, 0);
      SetDivisor(12);
      platform::SetInterruptVector(kIrq4Vector, saved);
      platform::ProgramEnd(0);
    });
    const char* name = pacing == vpc::Pacing::kReal ? "real" : "virtual";
    EXPECT_EQ(HandlerWait::calls, 1) << name;
    EXPECT_TRUE(HandlerWait::sent_and_emptied) << name;
    EXPECT_TRUE(r.restored) << name << ": " << r.differences;
  }
}

// A far end that puts a burst of characters on the wire when asked.
struct BurstPeer : vpc::LineBackend {
  vpc::LinePort* port = nullptr;
  void Attach(vpc::LinePort& p) override { port = &p; }
  void FromComputer(std::uint8_t) override {}
  void ControlChanged() override {}
};

long VoluntarySwitches() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

// A line outside the machine (here a pipe, standing for a serial device or
// a socket): what is written to it goes toward the UART when the machine
// finds it readable, and DTR is seen on the host's clock.
struct HostLinePeer : vpc::LineBackend {
  vpc::LinePort* port = nullptr;
  int fds[2] = {-1, -1};
  std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> dtr;
  HostLinePeer() { EXPECT_EQ(pipe(fds), 0); }
  ~HostLinePeer() override {
    close(fds[0]);
    close(fds[1]);
  }
  void Attach(vpc::LinePort& p) override { port = &p; }
  void FromComputer(std::uint8_t) override {}
  void ControlChanged() override { dtr.emplace_back(port->Dtr(), std::chrono::steady_clock::now()); }
  int HostFd() const override { return fds[0]; }
  void HostFdReady() override {
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) port->SendToComputer(static_cast<std::uint8_t>(buffer[i]));
  }
};

// In real pacing a burst of characters arriving closer together than the
// least spacing of the host's wake-ups is taken at one wake-up, behind the
// host's clock: the program still sees every character, none overrun,
// within a few calls of its arrival in machine time. With a wake-up for
// every event it does too. Characters a line outside the machine delivers
// at once wait for the UART, each arriving a character time after the one
// before: the host is not woken for each, the program takes them together
// once they are all there.
TEST(RealPacing, EventsTakenTogetherAreEachSeenAtTheirOwnTime) {
  const std::string burst = "0123456789ABCDEFGHIJ";
  struct Case {
    const char* name;
    Nanos spacing;
    bool host_line;
  } cases[] = {
      {"a wake-up for every event", 0, false},
      {"events 50 ms apart", 50 * vpc::kMillisecond, false},
      {"a burst read from a host line", 50 * vpc::kMillisecond, true},
  };
  for (const Case& c : cases) {
    vpc::MachineOptions o = Options(vpc::Pacing::kReal);
    o.real_wake_spacing = o.real_line_wake_spacing = c.spacing;
    vpc::Machine m(o);
    BurstPeer peer;
    HostLinePeer host_peer;
    m.AttachLine(1, c.host_line ? static_cast<vpc::LineBackend*>(&host_peer) : &peer);
    std::vector<Nanos> arrived, read_at;
    m.uart(1).on_receive = [&m, &arrived, inner = m.uart(1).on_receive](std::uint8_t b, bool overrun) {
      inner(b, overrun);
      arrived.push_back(m.Now());
    };
    std::string got;
    bool overrun = false;
    Nanos most_behind = 0;
    long switches = 0;
    m.Run([&] {
      SetDivisor(48);  // 2400 bit/s: about 4 ms a character
      const long before = VoluntarySwitches();
      if (c.host_line) {
        EXPECT_EQ(write(host_peer.fds[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
      } else {
        m.scheduler().After(5 * vpc::kMillisecond, [&] {
          for (char ch : burst) peer.port->SendToComputer(static_cast<std::uint8_t>(ch));
        });
      }
      const Nanos give_up = m.Now() + vpc::kSecond;
      while (got.size() < burst.size() && m.Now() < give_up) {
        const std::uint8_t lsr = In(uart::reg::kLsr);
        overrun = overrun || (lsr & uart::lsr::kOverrun) != 0;
        if ((lsr & uart::lsr::kDataReady) == 0) continue;
        got.push_back(static_cast<char>(In(uart::reg::kRbr)));
        read_at.push_back(m.Now());
        most_behind = std::max(most_behind, m.HostLag());
      }
      switches = VoluntarySwitches() - before;
      SetDivisor(12);
      platform::ProgramEnd(0);
    });
    m.AttachLine(1, nullptr);
    EXPECT_EQ(got, burst) << c.name;
    EXPECT_FALSE(overrun) << c.name;
    ASSERT_EQ(arrived.size(), read_at.size()) << c.name;
    for (std::size_t i = 0; i < read_at.size(); ++i)
      EXPECT_LT(read_at[i] - arrived[i], 20 * vpc::kMicrosecond) << c.name << ", character " << i;
    // The wake-up for the first character cannot come before the spacing
    // has passed, or the burst's end; the last character arrives some 85 ms
    // in.
    if (c.spacing > 0) {
      EXPECT_GT(most_behind, 20 * vpc::kMillisecond) << c.name;
    }
    // From a host line: one sleep until the bytes come, one until the last
    // has arrived, and room for a wake-up a busy host makes early; not one
    // per character.
    if (c.host_line) {
      EXPECT_LE(switches, 4) << c.name;
    }
  }
}

// A line outside the machine sees DTR on the host's clock. A host that kept
// machine time behind its own (a slow start) must not shorten a pulse the
// program times in ticks: DTR dropped for 18 ticks is down that long on the
// cable too.
TEST(RealPacing, ADtrPulseOnALineOutsideTheMachineLastsOnTheHostsClock) {
  vpc::Machine m(Options(vpc::Pacing::kReal));
  HostLinePeer peer;
  m.AttachLine(1, &peer);
  Nanos lag_before_drop = 0;
  auto set_dtr = [](bool on) {
    platform::DisableInterrupts();
    const std::uint8_t mcr = In(uart::reg::kMcr);
    Out(uart::reg::kMcr, on ? (mcr | uart::mcr::kDtr) : (mcr & ~uart::mcr::kDtr));
    platform::EnableInterrupts();
  };
  m.Run([&] {
    set_dtr(true);
    platform::BiosTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::BiosTickCount();
    lag_before_drop = m.HostLag();
    set_dtr(false);
    const std::uint32_t start = platform::BiosTickCount();
    while (platform::BiosTickCount() - start < 18) {
    }
    set_dtr(true);
    platform::ProgramEnd(0);
  });
  m.AttachLine(1, nullptr);
  EXPECT_GT(lag_before_drop, 200 * vpc::kMillisecond) << "the host kept machine time behind";
  ASSERT_GE(peer.dtr.size(), 3u);
  EXPECT_FALSE(peer.dtr[1].first);
  EXPECT_TRUE(peer.dtr[2].first);
  const auto down = peer.dtr[2].second - peer.dtr[1].second;
  EXPECT_GE(down, std::chrono::milliseconds(934)) << "17 whole ticks at least";
}

// ---- Interrupts on the board -------------------------------------------------------

struct CountingHandler {
  static inline int calls = 0;
  static inline std::uint8_t iir = 0;
  static void Handler() {
    ++calls;
    iir = platform::PortIn(kCom1 + uart::reg::kIir);
    platform::PortIn(kCom1 + uart::reg::kRbr);
    platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
  }
};

// Hooks IRQ 4, runs `body`, and puts everything back.
vpc::RunResult RunWithIrq4Hooked(vpc::Machine& m, const std::function<void()>& body) {
  CountingHandler::calls = 0;
  return m.Run([&] {
    const platform::FarAddress saved = platform::GetInterruptVector(kIrq4Vector);
    const std::uint8_t mask = platform::PortIn(pic::kMasterMask);
    platform::SetInterruptVector(kIrq4Vector, platform::AddressOfHandler(CountingHandler::Handler));
    platform::PortOut(pic::kMasterMask, mask & ~0x10);
    body();
    Out(uart::reg::kIer, 0);
    Out(uart::reg::kMcr, 0);
    platform::PortOut(pic::kMasterMask, mask);
    platform::SetInterruptVector(kIrq4Vector, saved);
    platform::ProgramEnd(0);
  });
}

TEST(Board, LoopbackKeepsTheUartInterruptOffTheBus) {
  vpc::Machine m(Options());
  std::uint8_t iir_in_loopback = 0;
  int calls_in_loopback = -1;
  vpc::RunResult r = RunWithIrq4Hooked(m, [&] {
    Out(uart::reg::kMcr, uart::mcr::kLoop | uart::mcr::kOut2);
    Out(uart::reg::kIer, uart::ier::kReceivedData);
    Out(uart::reg::kThr, 'L');
    while ((In(uart::reg::kLsr) & uart::lsr::kDataReady) == 0) {
    }
    for (int i = 0; i < 10; ++i) platform::BiosTickCount();
    calls_in_loopback = CountingHandler::calls;
    iir_in_loopback = In(uart::reg::kIir);
    // Out of loopback the card's gate opens and the waiting character
    // interrupts.
    Out(uart::reg::kMcr, uart::mcr::kOut2);
    for (int i = 0; i < 10; ++i) platform::BiosTickCount();
  });
  EXPECT_EQ(calls_in_loopback, 0);
  EXPECT_EQ(iir_in_loopback, uart::iir::kReceivedData) << "the chip itself still reports it";
  EXPECT_EQ(CountingHandler::calls, 1);
  EXPECT_EQ(CountingHandler::iir, uart::iir::kReceivedData);
  EXPECT_TRUE(r.restored) << r.differences;
}

// An interrupt whose vector still points into the BIOS: the BIOS's handler
// masks the line and ends the interrupt, on the slave as well when the line
// is the slave's.
TEST(Board, AnInterruptNobodyClaimsIsMaskedAndEnded) {
  struct Case {
    int irq;
  };
  const Case cases[] = {{4}, {11}};
  for (const Case& c : cases) {
    vpc::Machine m(Options());
    m.WireIrq(1, c.irq);
    const std::uint8_t master_before = m.master_pic().mask(), slave_before = m.slave_pic().mask();
    std::uint8_t master_after = 0, slave_after = 0;
    vpc::RunResult r = m.Run([&] {
      const std::uint8_t line_bit = static_cast<std::uint8_t>(1u << (c.irq % 8));
      if (c.irq >= 8) {
        platform::PortOut(pic::kSlaveMask, slave_before & ~line_bit);
        platform::PortOut(pic::kMasterMask, master_before & ~0x04);
      } else {
        platform::PortOut(pic::kMasterMask, master_before & ~line_bit);
      }
      Out(uart::reg::kMcr, uart::mcr::kOut2);
      Out(uart::reg::kIer, uart::ier::kThrEmpty);  // interrupts at once
      for (int i = 0; i < 10; ++i) platform::BiosTickCount();
      master_after = platform::PortIn(pic::kMasterMask);
      slave_after = platform::PortIn(pic::kSlaveMask);
      Out(uart::reg::kIer, 0);
      Out(uart::reg::kMcr, 0);
      platform::PortOut(pic::kMasterMask, master_before);
      platform::PortOut(pic::kSlaveMask, slave_before);
      platform::ProgramEnd(0);
    });
    if (c.irq >= 8) {
      EXPECT_EQ(slave_after, slave_before) << "IRQ " << c.irq << ": masked again";
      EXPECT_EQ(master_after, master_before & ~0x04) << "IRQ " << c.irq << ": the cascade stays open";
    } else {
      EXPECT_EQ(master_after, master_before) << "IRQ " << c.irq << ": masked again";
    }
    EXPECT_EQ(m.master_pic().in_service(), 0) << "IRQ " << c.irq;
    EXPECT_EQ(m.slave_pic().in_service(), 0) << "IRQ " << c.irq;
    EXPECT_EQ(m.master_pic().stray_eois() + m.slave_pic().stray_eois(), 0u) << "IRQ " << c.irq;
    EXPECT_TRUE(r.restored) << r.differences;
  }
}

// The end-of-run check covers how the 8259s are programmed, not only their
// masks: a program that writes to a command port anything other than an end
// of interrupt or a register selection is caught even if it restores the
// mask.
TEST(Board, RestoreCheckCoversThe8259Programming) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    const char* difference;  // nullptr: restored
  };
  const Case cases[] = {
      {"same initialisation again", {{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}}, "master 8259 initialised again"},
      {"other vector base", {{0xA0, 0x11}, {0xA1, 0x78}, {0xA1, 0x02}, {0xA1, 0x01}}, "slave 8259 initialisation words"},
      {"priority set", {{0x20, 0xC7}}, "master 8259 priority commands given"},
      {"special mask mode", {{0x20, 0x68}}, "master 8259 special mask mode on"},
      {"end of interrupt and register reads", {{0x20, 0x20}, {0x20, 0x0B}, {0x20, 0x0A}}, nullptr},
  };
  for (const Case& c : cases) {
    vpc::Machine m(Options());
    vpc::RunResult r = m.Run([&] {
      const std::uint8_t master = platform::PortIn(pic::kMasterMask);
      const std::uint8_t slave = platform::PortIn(pic::kSlaveMask);
      platform::DisableInterrupts();
      for (auto [port, value] : c.writes) platform::PortOut(port, value);
      platform::PortOut(pic::kMasterMask, master);
      platform::PortOut(pic::kSlaveMask, slave);
      platform::EnableInterrupts();
      platform::ProgramEnd(0);
    });
    if (c.difference) {
      EXPECT_FALSE(r.restored) << c.name;
      EXPECT_NE(r.differences.find(c.difference), std::string::npos) << c.name << ": " << r.differences;
    } else {
      EXPECT_TRUE(r.restored) << c.name << ": " << r.differences;
    }
  }
}

// The chips' fault counters, which every whole run asserts: what a driver
// error leaves behind on a real PC is reported, what a careful driver does
// on purpose is not.
struct FaultyHandler {
  static inline int eois = 1;
  static void Handler() {
    platform::PortIn(kCom1 + uart::reg::kIir);
    platform::PortIn(kCom1 + uart::reg::kRbr);
    for (int i = 0; i < eois; ++i) platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
  }
};

TEST(Board, DeviceFaultsReportDriverErrorsOnly) {
  struct Case {
    const char* name;
    int handler_eois;
    std::function<void(vpc::Machine&)> body;
    const char* fault;  // nullptr: clean
  };
  auto receive = [](vpc::Machine& m) {
    Out(uart::reg::kMcr, uart::mcr::kOut2);
    Out(uart::reg::kIer, uart::ier::kReceivedData);
    m.uart(1).SendToComputer('a');
    for (int i = 0; i < 100; ++i) platform::BiosTickCount();
  };
  const Case cases[] = {
      {"a handler that ends once", 1, receive, nullptr},
      {"the main line releasing a line left in service",
       1, [](vpc::Machine&) { platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt); }, nullptr},
      {"a handler that ends twice", 2, receive, "1 stray EOIs from interrupt handlers"},
      {"a handler that never ends", 0, receive, "master 8259 in service 0x10"},
      {"two characters behind CLI on a served port", 1,
       [](vpc::Machine& m) {
         Out(uart::reg::kMcr, uart::mcr::kOut2);
         Out(uart::reg::kIer, uart::ier::kReceivedData);
         platform::DisableInterrupts();
         m.uart(1).SendToComputer('a');
         m.uart(1).SendToComputer('b');
         for (int i = 0; i < 100; ++i) platform::BiosTickCount();
         platform::PortIn(kCom1 + uart::reg::kRbr);
         platform::EnableInterrupts();
       },
       "COM1 1 overruns while served"},
      {"two characters on a port with its interrupt off", 1,
       [](vpc::Machine& m) {
         m.uart(1).SendToComputer('a');
         m.uart(1).SendToComputer('b');
         for (int i = 0; i < 100; ++i) platform::BiosTickCount();
       },
       nullptr},
      {"a byte written over one not yet sent", 1,
       [](vpc::Machine&) {
         Out(uart::reg::kThr, 'x');
         Out(uart::reg::kThr, 'y');
         Out(uart::reg::kThr, 'z');
       },
       "COM1 1 THR overwrites"},
  };
  for (const Case& c : cases) {
    vpc::Machine m(Options());
    FaultyHandler::eois = c.handler_eois;
    m.Run([&] {
      const platform::FarAddress saved = platform::GetInterruptVector(kIrq4Vector);
      const std::uint8_t mask = platform::PortIn(pic::kMasterMask);
      platform::SetInterruptVector(kIrq4Vector, platform::AddressOfHandler(FaultyHandler::Handler));
      platform::PortOut(pic::kMasterMask, mask & ~0x10);
      c.body(m);
      Out(uart::reg::kIer, 0);
      Out(uart::reg::kMcr, 0);
      platform::PortOut(pic::kMasterMask, mask);
      platform::SetInterruptVector(kIrq4Vector, saved);
      platform::ProgramEnd(0);
    });
    EXPECT_EQ(m.board().DeviceFaults(), c.fault ? c.fault : "") << c.name;
  }
}

// A request the program withdraws with interrupts off (it reads the
// character by polling) still reaches the processor once they are on: as
// the spurious IRQ 7, or behind the cascade as IRQ 15 with the master's
// line 2 in service. A handler that asks the controllers finds nothing of
// its own in service and ends only the master's cascade.
struct SpuriousHandler {
  static inline int calls = 0;
  static inline std::uint8_t master_isr = 0, slave_isr = 0;
  static void Handler() {
    ++calls;
    platform::PortOut(pic::kMasterCommand, 0x0B);
    master_isr = platform::PortIn(pic::kMasterCommand);
    platform::PortOut(pic::kSlaveCommand, 0x0B);
    slave_isr = platform::PortIn(pic::kSlaveCommand);
    if (master_isr != 0) platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
  }
};

TEST(Board, ARequestWithdrawnBeforeTheAcknowledgeIsSpurious) {
  struct Case {
    int irq;
    std::uint8_t vector, master_isr;
  };
  const Case cases[] = {{4, 0x0F, 0x00}, {11, 0x77, 0x04}};
  for (const Case& c : cases) {
    vpc::Machine m(Options());
    m.WireIrq(1, c.irq);
    SpuriousHandler::calls = 0;
    int calls_before_sti = -1;
    vpc::RunResult r = m.Run([&] {
      const platform::FarAddress saved = platform::GetInterruptVector(c.vector);
      const std::uint8_t master = platform::PortIn(pic::kMasterMask), slave = platform::PortIn(pic::kSlaveMask);
      platform::SetInterruptVector(c.vector, platform::AddressOfHandler(SpuriousHandler::Handler));
      const std::uint8_t line_bit = static_cast<std::uint8_t>(1u << (c.irq % 8));
      if (c.irq >= 8)
        platform::PortOut(pic::kSlaveMask, slave & ~line_bit);
      else
        platform::PortOut(pic::kMasterMask, master & ~line_bit);
      platform::DisableInterrupts();
      Out(uart::reg::kMcr, uart::mcr::kOut2);
      Out(uart::reg::kIer, uart::ier::kThrEmpty);  // requests at once
      In(uart::reg::kIir);                         // and withdraws: the IIR read clears it
      calls_before_sti = SpuriousHandler::calls;
      platform::EnableInterrupts();
      for (int i = 0; i < 10; ++i) platform::BiosTickCount();
      Out(uart::reg::kIer, 0);
      Out(uart::reg::kMcr, 0);
      platform::PortOut(pic::kMasterMask, master);
      platform::PortOut(pic::kSlaveMask, slave);
      platform::SetInterruptVector(c.vector, saved);
      platform::ProgramEnd(0);
    });
    EXPECT_EQ(calls_before_sti, 0) << "IRQ " << c.irq;
    EXPECT_EQ(SpuriousHandler::calls, 1) << "IRQ " << c.irq;
    EXPECT_EQ(SpuriousHandler::master_isr, c.master_isr) << "IRQ " << c.irq;
    EXPECT_EQ(SpuriousHandler::slave_isr, 0) << "IRQ " << c.irq;
    EXPECT_EQ(m.board().DeviceFaults(), "") << "IRQ " << c.irq;
    EXPECT_TRUE(r.restored) << r.differences;
  }
}

// ---- The DOS clock ---------------------------------------------------------------

// DOS keeps the time of day as the BIOS tick count (0x1800B0 a day): reading
// converts the count, so the hundredths move in steps of about 5.5; setting
// converts the time to a count and leaves the timer's phase alone.
TEST(DosClock, TimeOfDayIsTheTickCountConverted) {
  constexpr std::int64_t kPerDay = 0x1800B0, kHundredthsPerDay = 8640000;
  auto hundredths = [](const platform::DosTime& t) {
    return ((t.hour * 60LL + t.minute) * 60 + t.second) * 100 + t.hundredths;
  };
  vpc::Machine m(Options());
  std::vector<std::int64_t> seen;
  bool all_from_ticks = true;
  std::uint32_t after_set = 0;
  std::int64_t read_after_set = 0;
  Nanos edge_before = 0, edge_after = 0;
  m.Run([&] {
    for (int i = 0; i < 200000 && seen.size() < 40; ++i) {
      const std::uint32_t ticks = platform::BiosTickCount();
      const std::int64_t h = hundredths(platform::GetDosTime());
      if (platform::BiosTickCount() != ticks) continue;  // a tick between the two reads
      all_from_ticks = all_from_ticks && h == ticks * kHundredthsPerDay / kPerDay;
      if (seen.empty() || seen.back() != h) seen.push_back(h);
    }
    auto next_edge = [&m] {
      const std::uint32_t t = platform::BiosTickCount();
      while (platform::BiosTickCount() == t) {
      }
      return m.Now();
    };
    edge_before = next_edge();
    platform::DosTime set{7, 5, 9, 0};
    platform::SetDosTime(set, 0);
    after_set = platform::BiosTickCount();
    read_after_set = hundredths(platform::GetDosTime());
    edge_after = next_edge();
    platform::ProgramEnd(0);
  });
  EXPECT_TRUE(all_from_ticks);
  ASSERT_GE(seen.size(), 40u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const std::int64_t step = seen[i] - seen[i - 1];
    EXPECT_TRUE(step == 5 || step == 6) << "step " << step << " at " << i;
  }
  const std::int64_t set_h = ((7 * 60 + 5) * 60 + 9) * 100;
  EXPECT_EQ(after_set, static_cast<std::uint32_t>(set_h * kPerDay / kHundredthsPerDay));
  EXPECT_LE(read_after_set, set_h);
  EXPECT_GT(read_after_set, set_h - 6);
  // The timer ticks on at its old pace: a whole number of ticks (to the
  // few microseconds the polling takes) from the last edge before the set.
  const double ticks_between = static_cast<double>(edge_after - edge_before) * kPerDay / (86400.0 * 1e9);
  EXPECT_NEAR(ticks_between, std::round(ticks_between), 0.001);
  EXPECT_GE(std::round(ticks_between), 1.0);
}

}  // namespace
