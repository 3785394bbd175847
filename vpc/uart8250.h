// Model of an 8250/16450 UART as it sits on a PC serial card: eight register
// offsets, an interrupt output, the modem-control outputs and the modem-status
// inputs. It knows nothing of the bus address it is decoded at, nor of the
// interrupt controller: the machine maps the base port and wires INTR (gated
// by OUT2, as PC cards do) to an 8259 input.
//
// Character timing follows the divisor: a character takes 10 bit times at
// 115200 / divisor bit/s, both ways. A received character that arrives while
// the previous one is still unread overwrites it and sets overrun.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/pc_ports.h"
#include "vpc/line.h"
#include "vpc/scheduler.h"

namespace vpc {

class Uart8250 : public LinePort {
 public:
  explicit Uart8250(Scheduler& scheduler);

  // Power-on state of every register (the BIOS's own settings are applied by
  // the machine afterwards, through Write).
  void Reset();

  // CPU side. Reads have the chip's side effects (RBR read clears data ready,
  // LSR read clears error bits, MSR read clears delta bits, IIR read clears a
  // THR-empty interrupt it reports).
  std::uint8_t Read(std::uint8_t offset);
  void Write(std::uint8_t offset, std::uint8_t value);

  // Register contents without side effects, for checks and tests.
  struct Registers {
    std::uint8_t ier, lcr, mcr, lsr, msr, scr, dll, dlm, rbr;
  };
  Registers Peek() const;

  // INTR pin: an enabled interrupt condition is pending (before OUT2 gating).
  bool InterruptPending() const;
  bool Out1() const;
  bool Out2() const;
  bool Loopback() const;

  // Line side.
  void Attach(LineBackend* backend);  // nullptr = unconnected
  LineBackend* backend() const { return backend_; }

  // Called whenever INTR, OUT2, DTR, RTS, break or the line settings may have
  // changed, so the machine can re-evaluate the interrupt line and trace.
  std::function<void()> on_change;
  // Called for every character the computer sends, when it has fully left the
  // shift register (also in loopback), and for every character received.
  std::function<void(std::uint8_t)> on_transmit;
  std::function<void(std::uint8_t, bool overrun)> on_receive;

  // Counters for checks: characters lost to overrun, and THR writes while
  // the holding register was still full (a driver error on a real chip).
  std::uint64_t overruns() const { return overruns_; }
  std::uint64_t thr_overwrites() const { return thr_overwrites_; }

  // LinePort.
  Scheduler& scheduler() override { return scheduler_; }
  void SendToComputer(std::uint8_t byte) override;
  std::size_t PendingToComputer() const override;
  void DropPendingToComputer() override;
  void SetCarrier(bool on) override;
  void SetCts(bool on) override;
  void SetDsr(bool on) override;
  void SetRing(bool on) override;
  bool Dtr() const override;
  bool Rts() const override;
  bool Break() const override;
  std::uint32_t BitRate() const override;
  Nanos CharacterTime() const override;

 private:
  // Implementation-defined members follow.
  // (private members: free to add)
};

}  // namespace vpc
