// A stand-in for a resident FOSSIL driver: the INT 14h functions the serial
// driver uses, served on top of the machine's UART models the way a real
// FOSSIL driver drives the hardware itself (its own receive buffer, filled
// from the UART as characters arrive). It polls rather than taking
// interrupts: it keeps the UART's interrupt enable register at 0 while a port
// is active, so the program never sees an interrupt it would have to handle.
//
// Functions (AH; DX = port, 0 = COM1):
//   00h set line parameters from AL          -> AX = status as 03h
//   01h transmit AL, waiting for the line     -> AX = status as 03h
//   02h receive, waiting for a character      -> AH = 0, AL = character
//   03h status                                -> AH = line, AL = modem status
//   04h activate                              -> AX = 0x1954, BH = 5, BL = 1Ah
//   05h deactivate
//   06h DTR (AL = 0 lower, otherwise raise)
//   0Ah purge the input buffer
//   0Fh flow control (AL bits: 01h XON/XOFF on transmit, 02h CTS/RTS,
//       08h XON/XOFF on receive); transmit honours CTS and a received XOFF,
//       the receive side is only recorded
//   1Ah break (AL = 0 end, otherwise start)
// Any other function, any function on a port that is not active (activate
// on a port without a UART included), and every call while no driver is
// installed leave the registers as they were given.
//
// The waits of 01h and 02h last as long as machine time moves. When it stops
// moving (nothing left that could ever change the line) they give up rather
// than hang: AH comes back with bit 7 (time-out) set and nothing is sent or
// taken.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/platform.h"
#include "vpc/uart8250.h"

namespace vpc {

class FossilStandIn {
 public:
  // `port_of(n)` gives the UART of FOSSIL port n (0 = COM1 .. 3 = COM4) or
  // nullptr. `wait` lets machine time pass until something may have changed
  // (used by the functions that wait).
  FossilStandIn(std::function<Uart8250*(int)> port_of, std::function<void()> wait);

  // When false, INT 14h finds no driver: AX comes back unchanged.
  bool installed = true;

  void Service(platform::Int14Registers& regs);
  // Called by the machine on every step: takes received characters from the
  // active port's UART into the stand-in's buffer.
  void Poll() {
    if (active_ports_ != 0) PollActive();
  }

  // For checks: calls made, by function number (also those that found no
  // driver or no active port).
  std::uint64_t calls(std::uint8_t function) const { return calls_[function]; }
  bool active(int port) const;
  // For checks: the flow-control byte last given to function 0Fh, the
  // characters waiting in a port's buffer, and characters lost because the
  // buffer was full.
  std::uint8_t flow_control(int port) const;
  std::size_t buffered(int port) const;
  std::uint64_t buffer_overflows() const { return overflows_; }

  static constexpr std::uint16_t kSignature = 0x1954;
  static constexpr std::size_t kBufferSize = 1024;
  static constexpr int kPorts = 4;

 private:
  struct Port {
    bool active = false;
    std::uint8_t flow = 0;
    bool tx_held = false;      // an XOFF came in while XON/XOFF on transmit is on
    bool overflowed = false;   // the buffer lost characters since the last status
    std::uint8_t saved_ier = 0;
    std::deque<std::uint8_t> buffer;
  };

  Uart8250* UartOf(int port) const;
  void PollPort(Port& port, Uart8250& uart);
  void PollActive();
  int active_ports_ = 0;  // ports activated and not yet deactivated
  std::uint16_t Status(Port& port, Uart8250& uart);
  bool ReadyToSend(Port& port, Uart8250& uart);
  // Lets machine time pass once; false when it has stopped moving, so that a
  // wait for a condition that can never come gives up instead of hanging.
  bool WaitOnce(Uart8250& uart, int& stuck);

  std::function<Uart8250*(int)> port_of_;
  std::function<void()> wait_;
  Port ports_[kPorts];
  std::uint64_t overflows_ = 0;
  std::uint64_t calls_[256] = {};
};

}  // namespace vpc
