// Model of an 8250/16450 UART as it sits on a PC serial card: eight register
// offsets, an interrupt output, the modem-control outputs and the modem-status
// inputs. It knows nothing of the bus address it is decoded at, nor of the
// interrupt controller: the machine maps the base port and wires INTR (gated
// by OUT2, as PC cards do) to an 8259 input.
//
// Character timing follows the divisor and the frame line control sets: a
// character takes start, data, parity and stop bits (1 + 5..8 + 0..1 + 1,
// 1.5 or 2) at 115200 / divisor bit/s, both ways. A received character that arrives while
// the previous one is still unread overwrites it and sets overrun (the 8250
// and 16450 have no FIFO). A divisor of 0 stops the baud clock: nothing starts
// to shift in either direction and characters waiting on either side stay
// where they are until a divisor is set and line control written; a
// character already on the wire when the divisor changes finishes at its old
// pace.
//
// By default the model behaves as a 16450 with a scratch register: IIR bits
// 7-3 read 0 (no FIFO), writes to offset 2 (a FIFO control register on later
// chips), to LSR and to MSR are ignored. As a 16550A (SetChip) it has the
// FIFO control register and a 16-byte receive FIFO: with the FIFO on, the
// received-data interrupt stands while the FIFO holds at least its trigger
// level, a character timeout interrupt comes when it holds fewer and
// nothing was received or read for four character times, data ready stands
// while any character waits, and a character arriving at a full FIFO is
// lost (overrun). The transmit side keeps its one holding register.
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
  // Cancels the character events still scheduled; the scheduler must outlive
  // the UART.
  ~Uart8250() override;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  enum class Chip { k16450, k16550A };
  // Chooses the chip on the card (default 16450); the FIFO starts off.
  void SetChip(Chip chip);
  Chip chip() const { return chip_; }
  bool FifoOn() const { return fifo_on_; }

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
  // The OUT1 and OUT2 pins: their MCR bits, held inactive in loopback.
  bool Out1() const;
  bool Out2() const { return (mcr_ & (uart::mcr::kOut2 | uart::mcr::kLoop)) == uart::mcr::kOut2; }
  bool Loopback() const { return (mcr_ & uart::mcr::kLoop) != 0; }

  // Line side. Attaching calls the backend's Attach with this port; the
  // modem-status inputs keep their levels until the new backend sets them.
  void Attach(LineBackend* backend);  // nullptr = unconnected
  LineBackend* backend() const { return backend_; }

  // Called whenever INTR, OUT2, DTR, RTS, break or the line settings may have
  // changed, so the machine can re-evaluate the interrupt line and trace.
  std::function<void()> on_change;
  // Called for every character the computer sends, when it has fully left the
  // shift register (also in loopback), and for every character received.
  std::function<void(std::uint8_t)> on_transmit;
  std::function<void(std::uint8_t, bool overrun)> on_receive;
  // Called after the line has been told of new DTR, RTS or break levels, a
  // new rate or a new frame (only while a backend is attached).
  std::function<void()> on_line_change;

  // DTR, RTS and break as bits, and those whose level on the line changed
  // since the last call: whoever traces the line asks after each on_change.
  // The levels themselves are Dtr(), Rts() and Break().
  static constexpr std::uint8_t kControlDtr = 1, kControlRts = 2, kControlBreak = 4;
  std::uint8_t TakeControlChanges() {
    const std::uint8_t changes = control_changes_;
    control_changes_ = 0;
    return changes;
  }

  // Counters for checks: characters lost to overrun, and THR writes while
  // the holding register was still full (a driver error on a real chip).
  std::uint64_t overruns() const { return overruns_; }
  std::uint64_t thr_overwrites() const { return thr_overwrites_; }

  // LinePort.
  Scheduler& scheduler() override { return scheduler_; }
  void SendToComputer(std::uint8_t byte) override;
  // Counts the character on the wire as well as those queued behind it;
  // dropping keeps the one on the wire (it has started and will arrive).
  std::size_t PendingToComputer() const override;
  void DropPendingToComputer() override;
  // Reception under way: the machine time by which every character queued
  // toward the computer has arrived (back to back at the present rate),
  // and the events that only those arrivals move (the next arrival, and
  // the FIFO's character timeout, which each arrival puts back). Nothing
  // while no character is on the wire.
  struct Arrivals {
    Nanos last_at = 0;
    Scheduler::EventId events[2] = {};
  };
  std::optional<Arrivals> ArrivalsUnderWay() const;
  void SetCarrier(bool on) override;
  void SetCts(bool on) override;
  void SetDsr(bool on) override;
  void SetRing(bool on) override;
  bool Dtr() const override;
  bool Rts() const override;
  bool Break() const override;
  std::uint32_t BitRate() const override;
  Nanos CharacterTime() const override;
  std::uint8_t Frame() const override;

 private:
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(dll_ | (dlm_ << 8)); }
  bool Dlab() const { return (lcr_ & uart::lcr::kDlab) != 0; }
  std::uint8_t Iir() const;
  // Bits in one character frame, in half bits (1.5 stop bits exist).
  int FrameHalfBits() const;
  std::uint8_t Msr() const { return msr_state_ | msr_deltas_; }
  // The modem-status inputs as the chip sees them: from the line, or from its
  // own outputs in loopback. Recomputes the state bits and latches deltas.
  void UpdateModemStatus();
  // Reports DTR, RTS and break to the backend when they changed on the line.
  void UpdateLineControls();
  std::uint8_t Controls() const;
  void StartTransmit();
  void FinishTransmit();
  void StartReceive();
  void FinishReceive();
  void Arrive(std::uint8_t byte);
  void Changed() {
    if (on_change) on_change();
  }

  // 16550A receive FIFO: characters arrived and not read, oldest first.
  void FifoTaken();
  void RestartCharacterTimeout();
  std::size_t TriggerLevel() const;

  Scheduler& scheduler_;
  LineBackend* backend_ = nullptr;

  Chip chip_ = Chip::k16450;
  bool fifo_on_ = false;
  std::uint8_t fcr_ = 0;
  std::deque<std::uint8_t> rx_fifo_;
  bool character_timeout_ = false;
  Scheduler::EventId timeout_event_ = 0;

  std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = 0, scr_ = 0;
  std::uint8_t dll_ = 0, dlm_ = 0, rbr_ = 0;
  std::uint8_t msr_state_ = 0;   // bits 7-4
  std::uint8_t msr_deltas_ = 0;  // bits 3-0, cleared by an MSR read
  // Latched THR-empty interrupt: set when the holding register empties (or
  // when the interrupt is enabled while it is empty), cleared by a THR write
  // or by an IIR read that reports it.
  bool thre_interrupt_ = false;

  std::uint8_t thr_ = 0;  // valid while LSR THRE is 0
  std::uint8_t tsr_ = 0;  // valid while transmitting
  bool transmitting_ = false;
  Scheduler::EventId transmit_event_ = 0;

  std::deque<std::uint8_t> wire_;  // queued toward the computer, not started
  std::uint8_t receiving_byte_ = 0;
  bool receiving_ = false;
  Scheduler::EventId receive_event_ = 0;
  Nanos receive_done_at_ = 0;  // when the character on the wire arrives

  // Modem-status inputs from the line (true = asserted).
  bool carrier_ = false, cts_ = false, dsr_ = false, ring_ = false;
  // DTR, RTS and break (kControl* bits) as last reported to the backend, and
  // the rate and frame (divisor, then line-control bits 0-5) likewise. A
  // level that changes and changes back before TakeControlChanges is no
  // change.
  std::uint8_t line_controls_ = 0;
  std::uint8_t control_changes_ = 0;
  std::uint32_t line_settings_ = 0;

  std::uint64_t overruns_ = 0;
  std::uint64_t thr_overwrites_ = 0;

  // CharacterTime for the divisor and line-control bits 0-5 it was worked
  // out for (a value no divisor and frame give until then).
  mutable std::uint32_t character_time_settings_ = ~0u;
  mutable Nanos character_time_ = 0;
};

}  // namespace vpc
