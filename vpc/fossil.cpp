// FOSSIL stand-in: INT 14h served by polling the UART models.
#include "vpc/fossil.h"

namespace vpc {

namespace {

// Line-parameter byte of function 00h: bits 7-5 rate code, 4-3 parity,
// 2 stop bits, 1-0 character length (the last two as in the UART's LCR).
constexpr std::uint16_t kDivisorOfRateCode[8] = {
    6,    // 000: 19200
    3,    // 001: 38400
    384,  // 010: 300
    192,  // 011: 600
    96,   // 100: 1200
    48,   // 101: 2400
    24,   // 110: 4800
    12,   // 111: 9600
};
constexpr std::uint8_t kLcrOdd = 0x08;   // parity enable
constexpr std::uint8_t kLcrEven = 0x18;  // parity enable, even

constexpr std::uint8_t kFlowXonXoffTransmit = 0x01;
constexpr std::uint8_t kFlowCtsRts = 0x02;
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// Status word of functions 00h, 01h and 03h.
constexpr std::uint16_t kStatusDataAvailable = 0x0100;
constexpr std::uint16_t kStatusOverrun = 0x0200;
constexpr std::uint16_t kStatusRoomToSend = 0x2000;
constexpr std::uint16_t kStatusSendEmpty = 0x4000;
constexpr std::uint16_t kStatusTimeOut = 0x8000;
constexpr std::uint16_t kStatusAlwaysSet = 0x0008;
constexpr std::uint16_t kStatusCarrier = 0x0080;

constexpr std::uint8_t kRevision = 5;
constexpr std::uint8_t kHighestFunction = 0x1A;

// Waits that see machine time stand still this many times in a row give up.
constexpr int kStuckWaitsMax = 1000;

}  // namespace

FossilStandIn::FossilStandIn(std::function<Uart8250*(int)> port_of, std::function<void()> wait)
    : port_of_(std::move(port_of)), wait_(std::move(wait)) {}

Uart8250* FossilStandIn::UartOf(int port) const {
  if (port < 0 || port >= kPorts || !port_of_) return nullptr;
  return port_of_(port);
}

bool FossilStandIn::active(int port) const { return port >= 0 && port < kPorts && ports_[port].active; }

std::uint8_t FossilStandIn::flow_control(int port) const {
  return port >= 0 && port < kPorts ? ports_[port].flow : 0;
}

std::size_t FossilStandIn::buffered(int port) const {
  return port >= 0 && port < kPorts ? ports_[port].buffer.size() : 0;
}

void FossilStandIn::PollActive() {
  for (int n = 0; n < kPorts; ++n) {
    if (!ports_[n].active) continue;
    if (Uart8250* uart = UartOf(n)) PollPort(ports_[n], *uart);
  }
}

void FossilStandIn::PollPort(Port& port, Uart8250& uart) {
  for (;;) {
    const std::uint8_t lsr = uart.Read(uart::reg::kLsr);
    if (lsr & uart::lsr::kOverrun) port.overflowed = true;
    if (!(lsr & uart::lsr::kDataReady)) return;
    const std::uint8_t byte = uart.Read(uart::reg::kRbr);
    if ((port.flow & kFlowXonXoffTransmit) && (byte == kXon || byte == kXoff)) {
      port.tx_held = byte == kXoff;
      continue;
    }
    if (port.buffer.size() >= kBufferSize) {
      ++overflows_;
      port.overflowed = true;
      continue;
    }
    port.buffer.push_back(byte);
  }
}

std::uint16_t FossilStandIn::Status(Port& port, Uart8250& uart) {
  PollPort(port, uart);
  std::uint16_t status = kStatusAlwaysSet;
  if (!port.buffer.empty()) status |= kStatusDataAvailable;
  if (port.overflowed) status |= kStatusOverrun;
  port.overflowed = false;
  const std::uint8_t lsr = uart.Read(uart::reg::kLsr);
  if (lsr & uart::lsr::kThrEmpty) status |= kStatusRoomToSend;
  if (lsr & uart::lsr::kTxEmpty) status |= kStatusSendEmpty;
  const std::uint8_t msr = uart.Read(uart::reg::kMsr);
  if (msr & uart::msr::kDcd) status |= kStatusCarrier;
  return status;
}

bool FossilStandIn::ReadyToSend(Port& port, Uart8250& uart) {
  PollPort(port, uart);
  if (port.tx_held) return false;
  if ((port.flow & kFlowCtsRts) && !(uart.Read(uart::reg::kMsr) & uart::msr::kCts)) return false;
  return (uart.Read(uart::reg::kLsr) & uart::lsr::kThrEmpty) != 0;
}

bool FossilStandIn::WaitOnce(Uart8250& uart, int& stuck) {
  const Nanos before = uart.scheduler().Now();
  if (wait_) wait_();
  if (uart.scheduler().Now() != before) {
    stuck = 0;
    return true;
  }
  return ++stuck < kStuckWaitsMax;
}

void FossilStandIn::Service(platform::Int14Registers& regs) {
  const std::uint8_t function = static_cast<std::uint8_t>(regs.ax >> 8);
  const std::uint8_t al = static_cast<std::uint8_t>(regs.ax & 0xFF);
  ++calls_[function];
  if (!installed) return;

  const int n = regs.dx;
  Uart8250* uart = UartOf(n);
  if (!uart) return;
  Port& port = ports_[n];

  if (function == 0x04) {
    // Activation takes the port over: no interrupts from the UART (this
    // driver polls), DTR raised as a FOSSIL driver does on activation, and an
    // empty buffer.
    if (!port.active) port.saved_ier = uart->Read(uart::reg::kIer) & 0x0F;
    uart->Write(uart::reg::kIer, 0);
    uart->Write(uart::reg::kMcr, uart->Read(uart::reg::kMcr) | uart::mcr::kDtr);
    if (!port.active) ++active_ports_;
    port.active = true;
    port.tx_held = false;
    port.overflowed = false;
    port.buffer.clear();
    regs.ax = kSignature;
    regs.bx = static_cast<std::uint16_t>(kRevision << 8 | kHighestFunction);
    return;
  }
  if (!port.active) return;

  switch (function) {
    case 0x00: {
      // The divisor is written with DLAB set, then the line settings without
      // it; break ends, as on any fresh setting of the line.
      std::uint8_t lcr = al & (uart::lcr::kWordLengthMask | uart::lcr::kTwoStopBits);
      const std::uint8_t parity = (al >> 3) & 0x03;
      if (parity == 0x01) lcr |= kLcrOdd;
      if (parity == 0x03) lcr |= kLcrEven;
      const std::uint16_t divisor = kDivisorOfRateCode[al >> 5];
      uart->Write(uart::reg::kLcr, lcr | uart::lcr::kDlab);
      uart->Write(uart::reg::kDll, static_cast<std::uint8_t>(divisor & 0xFF));
      uart->Write(uart::reg::kDlm, static_cast<std::uint8_t>(divisor >> 8));
      uart->Write(uart::reg::kLcr, lcr);
      regs.ax = Status(port, *uart);
      break;
    }
    case 0x01: {
      int stuck = 0;
      while (!ReadyToSend(port, *uart)) {
        if (!WaitOnce(*uart, stuck)) {
          regs.ax = Status(port, *uart) | kStatusTimeOut;
          return;
        }
      }
      uart->Write(uart::reg::kThr, al);
      regs.ax = Status(port, *uart);
      break;
    }
    case 0x02: {
      int stuck = 0;
      PollPort(port, *uart);
      while (port.buffer.empty()) {
        if (!WaitOnce(*uart, stuck)) {
          regs.ax = kStatusTimeOut;
          return;
        }
        PollPort(port, *uart);
      }
      regs.ax = port.buffer.front();
      port.buffer.pop_front();
      break;
    }
    case 0x03:
      regs.ax = Status(port, *uart);
      break;
    case 0x05:
      // Deactivation gives the UART's interrupt enable back; DTR stays as it
      // is, so a caller can leave a call up after the driver lets go.
      uart->Write(uart::reg::kIer, port.saved_ier);
      if (port.active) --active_ports_;
      port.active = false;
      port.tx_held = false;
      port.buffer.clear();
      break;
    case 0x06: {
      const std::uint8_t mcr = uart->Read(uart::reg::kMcr);
      uart->Write(uart::reg::kMcr, al ? (mcr | uart::mcr::kDtr) : (mcr & ~uart::mcr::kDtr));
      break;
    }
    case 0x0A:
      PollPort(port, *uart);
      port.buffer.clear();
      break;
    case 0x0F:
      port.flow = al;
      if (!(al & kFlowXonXoffTransmit)) port.tx_held = false;
      // With hardware flow control RTS is this end's permission to the peer;
      // the buffer never holds the peer off, so it simply stays up.
      if (al & kFlowCtsRts) uart->Write(uart::reg::kMcr, uart->Read(uart::reg::kMcr) | uart::mcr::kRts);
      break;
    case 0x1A: {
      const std::uint8_t lcr = uart->Read(uart::reg::kLcr);
      uart->Write(uart::reg::kLcr, al ? (lcr | uart::lcr::kBreak) : (lcr & ~uart::lcr::kBreak));
      break;
    }
    default:
      break;
  }
}

}  // namespace vpc
