// A stand-in for a resident FOSSIL driver: the INT 14h functions the serial
// driver uses, served on top of the machine's UART models the way a real
// FOSSIL driver drives the hardware itself (its own receive buffer, filled
// from the UART as characters arrive).
//
// Functions: 00h set line parameters, 01h transmit with wait, 02h receive
// with wait, 03h status, 04h activate (answers 0x1954), 05h deactivate,
// 06h DTR, 0Ah purge input, 0Fh flow control, 1Ah break. Others leave AX
// as 0xFFFF... see fossil.cpp.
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
  void Poll();

  // For checks: calls made, by function number.
  std::uint64_t calls(std::uint8_t function) const { return calls_[function]; }
  bool active(int port) const;

 private:
  // (private members: free to add)
  std::uint64_t calls_[256] = {};
};

}  // namespace vpc
