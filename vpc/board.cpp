// The virtual PC's board: port decoding, interrupt wiring and delivery, the
// vector table (see board.h).
#include "vpc/board.h"

#include <algorithm>

#include "vpc/hex_text.h"

namespace vpc {
namespace {

// Where the BIOS's own handlers appear to live.
constexpr std::uint16_t kBiosSegment = 0xF000;
// As the BIOS leaves the 8259 masks: timer, keyboard, cascade and floppy on.
constexpr std::uint8_t kBiosMasterMask = 0xB8;
constexpr std::uint8_t kBiosSlaveMask = 0x9D;
// The BIOS programs every COM port to 9600 bit/s, 8N1, interrupts off.
constexpr std::uint8_t kBiosDivisor = 12;
constexpr std::uint8_t kBiosLcr = 0x03;

// The program's handlers appear in its code segment, the first at 0100h and
// each next one 10h further on, in the order they were first asked for.
constexpr std::uint16_t kFirstHandlerOffset = 0x100;
constexpr std::uint16_t kHandlerSpacing = 0x10;

platform::FarAddress HandlerAddress(std::size_t index) {
  return platform::FarAddress{platform::kProgramCodeSegment,
                              static_cast<std::uint16_t>(kFirstHandlerOffset + index * kHandlerSpacing)};
}

// The index HandlerAddress gave `address`, or -1 for any other address.
std::ptrdiff_t HandlerIndex(platform::FarAddress address) {
  if (address.segment != platform::kProgramCodeSegment || address.offset < kFirstHandlerOffset ||
      (address.offset - kFirstHandlerOffset) % kHandlerSpacing != 0)
    return -1;
  return (address.offset - kFirstHandlerOffset) / kHandlerSpacing;
}

}  // namespace

Board::Board(Scheduler& scheduler, Trace& trace, std::uint64_t& activity)
    : scheduler_(scheduler),
      trace_(trace),
      activity_(activity),
      master_(pic::kMasterVectorBase),
      slave_(pic::kSlaveVectorBase) {
  for (int i = 0; i < 4; ++i) {
    uarts_[i] = std::make_unique<Uart8250>(scheduler_);
    Uart8250& u = *uarts_[i];
    u.Reset();
    u.Write(uart::reg::kLcr, uart::lcr::kDlab);
    u.Write(uart::reg::kDll, kBiosDivisor);
    u.Write(uart::reg::kDlm, 0);
    u.Write(uart::reg::kLcr, kBiosLcr);
    u.on_change = [this, i] { OnUartChange(i); };
    u.on_transmit = [this, i](std::uint8_t b) {
      Activity();
      const char c = static_cast<char>(b);
      trace_.Event(Now(), "tx").Int("com", i + 1).Int("byte", b).Str("char", std::string_view(&c, 1));
    };
    u.on_receive = [this, i](std::uint8_t b, bool overrun) {
      Activity();
      const char c = static_cast<char>(b);
      auto r = trace_.Event(Now(), "rx");
      r.Int("com", i + 1).Int("byte", b).Str("char", std::string_view(&c, 1));
      if (overrun) r.Bool("overrun", true);
      if (overrun && Served(i)) ++served_overruns_[i];
    };
    OnUartChange(i);
  }
  master_.Reset(kBiosMasterMask);
  slave_.Reset(kBiosSlaveMask);
  for (int v = 0; v < 256; ++v)
    vectors_[v] = platform::FarAddress{kBiosSegment, static_cast<std::uint16_t>(0xE000 + v * 4)};
}

Board::~Board() {
  for (auto& u : uarts_) {
    u->on_change = nullptr;
    u->on_transmit = nullptr;
    u->on_receive = nullptr;
  }
}

void Board::WireIrq(int com, int line) {
  irq_of_com_[com - 1] = line;
  for (int i = 0; i < 4; ++i) NoteUartOutput(i);
  irq_dirty_ = true;
}

// ---- Ports ---------------------------------------------------------------------

namespace {

// Which COM card answers at `port` (0-3), or -1.
int ComIndex(std::uint16_t port) {
  static_assert(uart::kComBase[0] % 8 == 0 && uart::kComBase[1] % 8 == 0 && uart::kComBase[2] % 8 == 0 &&
                uart::kComBase[3] % 8 == 0);
  switch (port & ~7u) {
    case uart::kComBase[0]: return 0;
    case uart::kComBase[1]: return 1;
    case uart::kComBase[2]: return 2;
    case uart::kComBase[3]: return 3;
    default: return -1;
  }
}

}  // namespace

std::uint8_t Board::In(std::uint16_t port) {
  if (const int i = ComIndex(port); i >= 0) return uarts_[i]->Read(static_cast<std::uint8_t>(port & 7));
  if (port == pic::kMasterCommand || port == pic::kMasterMask)
    return master_.Read(static_cast<std::uint8_t>(port - pic::kMasterCommand));
  if (port == pic::kSlaveCommand || port == pic::kSlaveMask)
    return slave_.Read(static_cast<std::uint8_t>(port - pic::kSlaveCommand));
  return 0xFF;
}

void Board::Out(std::uint16_t port, std::uint8_t value) {
  if (const int i = ComIndex(port); i >= 0) {
    const std::uint8_t offset = static_cast<std::uint8_t>(port & 7);
    // Line-state writes are traced; data bytes show up as "tx" instead.
    if (trace_.enabled() && (offset != uart::reg::kThr || (uarts_[i]->Peek().lcr & uart::lcr::kDlab)))
      trace_.Event(Now(), "port_out").Str("port", "0x" + Hex(port, 3)).Int("value", value);
    uarts_[i]->Write(offset, value);
    return;
  }
  const std::uint64_t strays = master_.stray_eois() + slave_.stray_eois();
  if (port == pic::kMasterCommand || port == pic::kMasterMask) {
    if (port == pic::kMasterMask) trace_.Event(Now(), "port_out").Str("port", "0x021").Int("value", value);
    master_.Write(static_cast<std::uint8_t>(port - pic::kMasterCommand), value);
  } else if (port == pic::kSlaveCommand || port == pic::kSlaveMask) {
    if (port == pic::kSlaveMask) trace_.Event(Now(), "port_out").Str("port", "0x0A1").Int("value", value);
    slave_.Write(static_cast<std::uint8_t>(port - pic::kSlaveCommand), value);
  }
  if (delivering_) handler_stray_eois_ += master_.stray_eois() + slave_.stray_eois() - strays;
  irq_dirty_ = true;
}

// ---- Vectors -------------------------------------------------------------------

void Board::SetVector(std::uint8_t vector, platform::FarAddress address) {
  vectors_[vector] = address;
  trace_.Event(Now(), "vector").Int("vector", vector).Str("address", FarText(address));
}

platform::FarAddress Board::AddressOf(platform::InterruptHandler handler) {
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  std::size_t index = static_cast<std::size_t>(it - handlers_.begin());
  if (it == handlers_.end()) handlers_.push_back(handler);
  return HandlerAddress(index);
}

// ---- Interrupts ----------------------------------------------------------------

void Board::OnUartChange(int i) {
  Activity();
  Uart8250& u = *uarts_[i];
  if (const std::uint8_t changed = u.TakeControlChanges(); changed != 0) {
    if (changed & Uart8250::kControlDtr) trace_.Event(Now(), "dtr").Int("com", i + 1).Bool("on", u.Dtr());
    if (changed & Uart8250::kControlRts) trace_.Event(Now(), "rts").Int("com", i + 1).Bool("on", u.Rts());
    if (changed & Uart8250::kControlBreak) trace_.Event(Now(), "break").Int("com", i + 1).Bool("on", u.Break());
  }
  const std::uint16_t was = uart_irq_[i];
  NoteUartOutput(i);
  // The 8259 sees every edge when it happens, also with interrupts off: a
  // request that rises and is withdrawn before the processor takes it still
  // raised INT. A card whose output stays as it was makes no edge; anything
  // else that is owed (after an 8259 write) is done at the next delivery.
  if (uart_irq_[i] != was) UpdateIrqLines();
}

bool Board::Served(int index) const {
  const Uart8250& u = *uarts_[index];
  if (!(u.Peek().ier & uart::ier::kReceivedData) || !u.Out2()) return false;
  const int line = irq_of_com_[index];
  if (line < 0 || line >= 16) return false;
  std::uint8_t vector;
  if (line < 8) {
    if (master_.mask() & (1u << line)) return false;
    vector = static_cast<std::uint8_t>(master_.vector_base() + line);
  } else {
    if ((slave_.mask() & (1u << (line - 8))) || (master_.mask() & (1u << pic::kCascadeLine))) return false;
    vector = static_cast<std::uint8_t>(slave_.vector_base() + line - 8);
  }
  return vectors_[vector].segment == platform::kProgramCodeSegment;
}

void Board::NoteUartOutput(int i) {
  const int line = irq_of_com_[i];
  uart_irq_[i] = uarts_[i] && line >= 0 && line < 16 && uarts_[i]->Out2() && uarts_[i]->InterruptPending()
                     ? static_cast<std::uint16_t>(1u << line)
                     : 0;
}

void Board::UpdateIrqLines() {
  irq_dirty_ = false;
  const std::uint16_t level = static_cast<std::uint16_t>(uart_irq_[0] | uart_irq_[1] | uart_irq_[2] | uart_irq_[3]);
  // Only a line whose level differs from what its 8259 last saw changes
  // anything there; lines go over lowest first, the slave's before the
  // master's and the cascade last, as the slave's output follows its own.
  auto apply = [](Pic8259& pic, std::uint8_t levels, std::uint8_t lines) {
    for (std::uint8_t changed = static_cast<std::uint8_t>((levels ^ pic.levels()) & lines); changed != 0;
         changed = static_cast<std::uint8_t>(changed & (changed - 1))) {
      const int line = __builtin_ctz(changed);
      pic.SetInput(static_cast<std::uint8_t>(line), (levels >> line) & 1);
    }
  };
  constexpr std::uint8_t kCascade = 1u << pic::kCascadeLine;
  const auto slave_levels = static_cast<std::uint8_t>(level >> 8);
  if (slave_levels != slave_.levels()) apply(slave_, slave_levels, 0xFF);
  const auto master_levels =
      static_cast<std::uint8_t>((level & ~kCascade) | (slave_.InterruptOutput() ? kCascade : 0));
  if (master_levels != master_.levels()) {
    apply(master_, master_levels, static_cast<std::uint8_t>(~kCascade));
    apply(master_, master_levels, kCascade);
  }
  interrupt_requested_ = master_.InterruptOutput();
}

void Board::DeliverPending() {
  for (int guard = 0; guard < 32 && interrupt_requested_; ++guard) {
    std::optional<std::uint8_t> line = master_.Acknowledge();
    irq_dirty_ = true;
    if (!line) break;
    std::uint8_t vector;
    if (*line == pic::kCascadeLine) {
      std::optional<std::uint8_t> slave_line = slave_.Acknowledge();
      // A cascade request that went away reads as the slave's spurious line 7.
      vector = static_cast<std::uint8_t>(slave_.vector_base() + (slave_line ? *slave_line : 7));
    } else {
      vector = static_cast<std::uint8_t>(master_.vector_base() + *line);
    }
    struct Guard {
      Board* b;
      ~Guard() { b->EndRun(); }
    } guard_restore{this};
    delivering_ = true;
    interrupt_flag_ = false;
    Activity();
    CallVector(vector);
    UpdateIrqLines();
  }
}

void Board::CallVector(std::uint8_t vector) {
  if (const std::ptrdiff_t index = HandlerIndex(vectors_[vector]);
      index >= 0 && static_cast<std::size_t>(index) < handlers_.size()) {
    handlers_[static_cast<std::size_t>(index)]();
    return;
  }
  // The PC BIOS's handler for an interrupt nobody claimed. It asks the
  // master which line is in service; none means the interrupt was not a
  // hardware one (a spurious IRQ 7), and it returns without an end of
  // interrupt. Otherwise it masks the line that interrupted, so it cannot
  // interrupt again, and ends the interrupt: on the slave when the line is
  // the slave's (the master's cascade line is never masked), then on the
  // master.
  constexpr std::uint8_t kReadIsr = 0x0B;
  trace_.Event(Now(), "bios_interrupt").Int("vector", vector);
  master_.Write(0, kReadIsr);
  const std::uint8_t master_isr = master_.Read(0);
  if (master_isr == 0) return;
  slave_.Write(0, kReadIsr);
  const std::uint8_t slave_isr = slave_.Read(0);
  if (slave_isr != 0) {
    slave_.Write(1, static_cast<std::uint8_t>(slave_.Read(1) | slave_isr));
    slave_.Write(0, pic::kEndOfInterrupt);
  } else {
    const std::uint8_t cascade = static_cast<std::uint8_t>(1u << pic::kCascadeLine);
    master_.Write(1, static_cast<std::uint8_t>(master_.Read(1) | (master_isr & ~cascade)));
  }
  master_.Write(0, pic::kEndOfInterrupt);
}

// ---- The end-of-run check ------------------------------------------------------

Board::Snapshot Board::TakeSnapshot() const {
  Snapshot s;
  std::copy(std::begin(vectors_), std::end(vectors_), std::begin(s.vectors));
  s.master_mask = master_.mask();
  s.slave_mask = slave_.mask();
  s.master_programming = master_.programming();
  s.slave_programming = slave_.programming();
  for (int i = 0; i < 4; ++i) s.uarts[i] = uarts_[i]->Peek();
  return s;
}

std::string Board::DeviceFaults() const {
  std::string out;
  auto note = [&out](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
  for (int i = 0; i < 4; ++i) {
    const Uart8250& u = *uarts_[i];
    const std::string com = "COM" + std::to_string(i + 1) + " ";
    if (u.thr_overwrites() != 0) note(com + std::to_string(u.thr_overwrites()) + " THR overwrites");
    if (served_overruns_[i] != 0) note(com + std::to_string(served_overruns_[i]) + " overruns while served");
  }
  if (handler_stray_eois_ != 0) note(std::to_string(handler_stray_eois_) + " stray EOIs from interrupt handlers");
  if (master_.in_service() != 0) note("master 8259 in service 0x" + Hex(master_.in_service(), 2));
  if (slave_.in_service() != 0) note("slave 8259 in service 0x" + Hex(slave_.in_service(), 2));
  return out;
}

std::string Board::Differences(const Snapshot& before) const {
  Snapshot now = TakeSnapshot();
  std::string diff;
  auto note = [&diff](const std::string& what) {
    if (!diff.empty()) diff += "; ";
    diff += what;
  };
  for (int v = 0; v < 256; ++v)
    if (!(before.vectors[v] == now.vectors[v]))
      note("vector 0x" + Hex(v, 2) + " is " + FarText(now.vectors[v]) + ", was " + FarText(before.vectors[v]));
  if (before.master_mask != now.master_mask)
    note("master mask is 0x" + Hex(now.master_mask, 2) + ", was 0x" + Hex(before.master_mask, 2));
  if (before.slave_mask != now.slave_mask)
    note("slave mask is 0x" + Hex(now.slave_mask, 2) + ", was 0x" + Hex(before.slave_mask, 2));
  auto programming = [&note](const char* pic, const Pic8259::Programming& was, const Pic8259::Programming& is) {
    const std::string name = std::string(pic) + " 8259 ";
    if (is.initialisations != was.initialisations) note(name + "initialised again");
    if (is.icw1 != was.icw1 || is.vector_base != was.vector_base || is.icw3 != was.icw3 || is.icw4 != was.icw4)
      note(name + "initialisation words are 0x" + Hex(is.icw1, 2) + " 0x" + Hex(is.vector_base, 2) + " 0x" +
           Hex(is.icw3, 2) + " 0x" + Hex(is.icw4, 2) + ", were 0x" + Hex(was.icw1, 2) + " 0x" +
           Hex(was.vector_base, 2) + " 0x" + Hex(was.icw3, 2) + " 0x" + Hex(was.icw4, 2));
    if (is.priority_commands != was.priority_commands) note(name + "priority commands given");
    if (is.special_mask != was.special_mask) note(name + "special mask mode " + (is.special_mask ? "on" : "off"));
  };
  programming("master", before.master_programming, now.master_programming);
  programming("slave", before.slave_programming, now.slave_programming);
  const std::uint8_t kLineBits = uart::mcr::kDtr | uart::mcr::kRts;
  for (int i = 0; i < 4; ++i) {
    const auto& b = before.uarts[i];
    const auto& n = now.uarts[i];
    auto reg = [&](const char* name, std::uint8_t was, std::uint8_t is) {
      if (was != is)
        note("COM" + std::to_string(i + 1) + " " + name + " is 0x" + Hex(is, 2) + ", was 0x" + Hex(was, 2));
    };
    reg("IER", b.ier, n.ier);
    reg("LCR", b.lcr, n.lcr);
    reg("MCR", b.mcr & ~kLineBits, n.mcr & ~kLineBits);
    reg("DLL", b.dll, n.dll);
    reg("DLM", b.dlm, n.dlm);
  }
  return diff;
}

}  // namespace vpc
