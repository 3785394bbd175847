// The virtual PC's board: the I/O port decoding that maps the COM1-COM4
// addresses to four 8250 models and 0x20/0xA0 to two cascaded 8259s, the
// wires from each serial card's interrupt output (gated by OUT2) to an 8259
// input, the processor's interrupt flag and the delivery of interrupts, and
// the interrupt vector table with the program's handlers on it.
//
// The chips know only their register offsets; everything about where they
// sit and how they are wired is here. Interrupts are delivered when the
// machine calls DeliverInterrupts (at the start of every platform call), by
// calling the handler installed on the vector: that is this machine's
// "between two instructions".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vpc/pic8259.h"
#include "vpc/scheduler.h"
#include "vpc/trace.h"
#include "vpc/uart8250.h"

namespace vpc {

class Board {
 public:
  // `activity` is counted up for everything on the board that a program
  // polling it could notice (the pacing's idle detection counts these).
  Board(Scheduler& scheduler, Trace& trace, std::uint64_t& activity);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Uart8250& uart(int com) { return *uarts_[com - 1]; }  // 1-4
  Pic8259& master_pic() { return master_; }
  Pic8259& slave_pic() { return slave_; }
  // Which IRQ line a COM card is wired to (default 4, 3, 4, 3).
  void WireIrq(int com, int line);

  // I/O ports. Unknown ports read 0xFF and ignore writes.
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

  // The processor's interrupt flag.
  bool interrupt_flag() const { return interrupt_flag_; }
  void SetInterruptFlag(bool on) { interrupt_flag_ = on; }

  // The vector table (SetVector is traced) and the addresses under which the
  // program's handlers are put on it.
  platform::FarAddress GetVector(std::uint8_t vector) const { return vectors_[vector]; }
  void SetVector(std::uint8_t vector, platform::FarAddress address);
  platform::FarAddress AddressOf(platform::InterruptHandler handler);

  // Acknowledges and runs every interrupt the 8259s present while the
  // interrupt flag is set; nothing while a handler is already running.
  void DeliverInterrupts() {
    if (irq_dirty_) UpdateIrqLines();
    if (interrupt_requested_ && interrupt_flag_ && !delivering_) DeliverPending();
  }
  bool delivering() const { return delivering_; }
  // Ends of interrupt that found nothing in service, sent from inside an
  // interrupt handler: a handler that ends its interrupt twice or on the
  // wrong controller. (The main line may send one on purpose, to release a
  // line another program left in service; the 8259 then does nothing.)
  std::uint64_t handler_stray_eois() const { return handler_stray_eois_; }
  // After a run has been cut short (possibly inside a handler): the
  // processor is back outside any handler with interrupts on.
  void EndRun() {
    interrupt_flag_ = true;
    delivering_ = false;
  }

  // What the end-of-run check compares: the vector table, the 8259 masks and
  // programming, and the UART registers.
  struct Snapshot {
    platform::FarAddress vectors[256];
    std::uint8_t master_mask, slave_mask;
    Pic8259::Programming master_programming, slave_programming;
    Uart8250::Registers uarts[4];
  };
  Snapshot TakeSnapshot() const;
  // The chips' own fault counters, what a driver error leaves behind on a
  // real PC, "; "-separated; empty when clean: a THR write over a byte not
  // yet sent, an overrun while the receive interrupt was served, a stray end
  // of interrupt from a handler, a line still in service.
  std::string DeviceFaults() const;
  // What differs from `before`, "; "-separated; empty when nothing does. DTR
  // and RTS are left out: the program leaves them as its last setting on
  // purpose.
  std::string Differences(const Snapshot& before) const;

 private:
  void Activity() { ++activity_; }
  Nanos Now() const { return scheduler_.Now(); }
  void OnUartChange(int index);
  // Works out again the level COM index+1 drives its interrupt line to.
  void NoteUartOutput(int index);
  void UpdateIrqLines();
  void DeliverPending();
  void CallVector(std::uint8_t vector);
  // Whether a character arriving at COM index+1 now reaches one of the
  // program's handlers: the received-data interrupt enabled, OUT2 on, the
  // wired line unmasked all the way and its vector the program's. An
  // overrun then means the program did not keep up; characters piling up on
  // a port nobody serves (a wrong IRQ in the settings, a closed port) are a
  // different matter.
  bool Served(int index) const;

  Scheduler& scheduler_;
  Trace& trace_;
  std::uint64_t& activity_;

  std::unique_ptr<Uart8250> uarts_[4];
  int irq_of_com_[4] = {4, 3, 4, 3};
  // What each card drives onto the interrupt lines, as a bit on its line
  // (0 when its request is off, gated off by OUT2 or wired nowhere): a UART
  // tells the board of every change that can move it (on_change).
  std::uint16_t uart_irq_[4] = {};
  Pic8259 master_;
  Pic8259 slave_;

  bool interrupt_flag_ = true;
  bool delivering_ = false;
  // The interrupt lines are worked out again at once when a UART changes
  // (so the 8259s see every edge), and after an 8259 write or an
  // acknowledge at the next delivery; in between, the last answer stands.
  bool irq_dirty_ = true;
  bool interrupt_requested_ = false;
  std::uint64_t handler_stray_eois_ = 0;
  // Overruns on each port while its received-data interrupt reached one of
  // the program's handlers (see Served).
  std::uint64_t served_overruns_[4] = {};

  platform::FarAddress vectors_[256];
  std::vector<platform::InterruptHandler> handlers_;
};

}  // namespace vpc
