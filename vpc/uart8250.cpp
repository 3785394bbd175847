// 8250/16450 UART model: registers, interrupt identification, character
// timing on both directions of the line, loopback and the modem-control and
// modem-status lines. See uart8250.h for what the model leaves out.
#include "vpc/uart8250.h"

namespace vpc {

namespace {

constexpr std::uint8_t kLsrErrors =
    uart::lsr::kOverrun | uart::lsr::kParityError | uart::lsr::kFramingError | uart::lsr::kBreak;
constexpr std::uint8_t kIerMask = 0x0F;
constexpr std::uint8_t kMcrMask = 0x1F;
constexpr std::uint8_t kLsrMask = 0x7F;

}  // namespace

Uart8250::Uart8250(Scheduler& scheduler) : scheduler_(scheduler) { Reset(); }

Uart8250::~Uart8250() {
  if (transmitting_) scheduler_.Cancel(transmit_event_);
  if (receiving_) scheduler_.Cancel(receive_event_);
  scheduler_.Cancel(timeout_event_);
}

void Uart8250::SetChip(Chip chip) {
  chip_ = chip;
  Reset();
}

void Uart8250::Reset() {
  // A reset stops both shift registers: a character half shifted out or in
  // is lost. Characters still queued on the wire were never started and wait
  // for the next divisor.
  if (transmitting_) scheduler_.Cancel(transmit_event_);
  if (receiving_) scheduler_.Cancel(receive_event_);
  transmitting_ = false;
  receiving_ = false;

  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = uart::lsr::kThrEmpty | uart::lsr::kTxEmpty;
  scr_ = 0;
  dll_ = 0;
  dlm_ = 0;
  rbr_ = 0;
  thr_ = 0;
  tsr_ = 0;
  thre_interrupt_ = false;
  fifo_on_ = false;
  fcr_ = 0;
  rx_fifo_.clear();
  character_timeout_ = false;
  scheduler_.Cancel(timeout_event_);
  timeout_event_ = 0;
  UpdateModemStatus();
  msr_deltas_ = 0;
  UpdateLineControls();
  Changed();
}

// ---- CPU side ---------------------------------------------------------------

std::uint8_t Uart8250::Iir() const {
  const std::uint8_t fifo_bits = fifo_on_ ? uart::iir::kFifosOn : 0;
  if ((ier_ & uart::ier::kLineStatus) && (lsr_ & kLsrErrors)) return fifo_bits | uart::iir::kLineStatus;
  if (ier_ & uart::ier::kReceivedData) {
    if (!fifo_on_ && (lsr_ & uart::lsr::kDataReady)) return uart::iir::kReceivedData;
    if (fifo_on_ && rx_fifo_.size() >= TriggerLevel()) return fifo_bits | uart::iir::kReceivedData;
    if (fifo_on_ && character_timeout_ && !rx_fifo_.empty()) return fifo_bits | uart::iir::kCharacterTimeout;
  }
  if ((ier_ & uart::ier::kThrEmpty) && thre_interrupt_) return fifo_bits | uart::iir::kThrEmpty;
  if ((ier_ & uart::ier::kModemStatus) && msr_deltas_) return fifo_bits | uart::iir::kModemStatus;
  return fifo_bits | uart::iir::kNonePending;
}

bool Uart8250::InterruptPending() const {
  // Iir() reports one of these, or none.
  if (ier_ == 0) return false;
  if ((ier_ & uart::ier::kLineStatus) && (lsr_ & kLsrErrors)) return true;
  if (ier_ & uart::ier::kReceivedData) {
    if (!fifo_on_) {
      if (lsr_ & uart::lsr::kDataReady) return true;
    } else if (rx_fifo_.size() >= TriggerLevel() || (character_timeout_ && !rx_fifo_.empty())) {
      return true;
    }
  }
  return ((ier_ & uart::ier::kThrEmpty) && thre_interrupt_) || ((ier_ & uart::ier::kModemStatus) && msr_deltas_);
}

std::size_t Uart8250::TriggerLevel() const {
  static constexpr std::size_t kLevels[4] = {1, 4, 8, 14};
  return kLevels[(fcr_ & uart::fcr::kTriggerMask) >> 6];
}

void Uart8250::RestartCharacterTimeout() {
  character_timeout_ = false;
  scheduler_.Cancel(timeout_event_);
  timeout_event_ = 0;
  if (!fifo_on_ || rx_fifo_.empty()) return;
  timeout_event_ = scheduler_.After(4 * CharacterTime(), [this] {
    timeout_event_ = 0;
    character_timeout_ = true;
    Changed();
  });
}

void Uart8250::FifoTaken() {
  if (rx_fifo_.empty()) lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kDataReady);
  RestartCharacterTimeout();
}

std::uint8_t Uart8250::Read(std::uint8_t offset) {
  // Only a read with a side effect that clears something set can move the
  // interrupt output; the others leave it alone, and the output is worked
  // out again only around those.
  switch (offset & 7) {
    case uart::reg::kRbr: {
      if (Dlab()) return dll_;
      if (fifo_on_) {
        const bool intr_before = InterruptPending();
        if (!rx_fifo_.empty()) {
          rbr_ = rx_fifo_.front();
          rx_fifo_.pop_front();
        }
        FifoTaken();
        if (InterruptPending() != intr_before) Changed();
        return rbr_;
      }
      if (lsr_ & uart::lsr::kDataReady) {
        const bool intr_before = InterruptPending();
        lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kDataReady);
        if (InterruptPending() != intr_before) Changed();
      }
      return rbr_;
    }
    case uart::reg::kIer:
      return Dlab() ? dlm_ : ier_;
    case uart::reg::kIir: {
      const std::uint8_t value = Iir();
      if ((value & uart::iir::kIdMask) == uart::iir::kThrEmpty) {
        // The output was up: this is the interrupt it reports.
        thre_interrupt_ = false;
        if (!InterruptPending()) Changed();
      }
      return value;
    }
    case uart::reg::kLcr:
      return lcr_;
    case uart::reg::kMcr:
      return mcr_;
    case uart::reg::kLsr: {
      const std::uint8_t value = lsr_;
      if (lsr_ & kLsrErrors) {
        const bool intr_before = InterruptPending();
        lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);
        if (InterruptPending() != intr_before) Changed();
      }
      return value;
    }
    case uart::reg::kMsr: {
      const std::uint8_t value = Msr();
      if (msr_deltas_ != 0) {
        const bool intr_before = InterruptPending();
        msr_deltas_ = 0;
        if (InterruptPending() != intr_before) Changed();
      }
      return value;
    }
    default:  // uart::reg::kScr
      return scr_;
  }
}

void Uart8250::Write(std::uint8_t offset, std::uint8_t value) {
  switch (offset & 7) {
    case uart::reg::kThr:
      if (Dlab()) {
        dll_ = value;
        break;
      }
      thre_interrupt_ = false;
      if (!(lsr_ & uart::lsr::kThrEmpty)) {
        // The driver did not wait for THRE: the held character is lost.
        ++thr_overwrites_;
        thr_ = value;
        break;
      }
      thr_ = value;
      lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kThrEmpty);
      StartTransmit();
      break;
    case uart::reg::kIer:
      if (Dlab()) {
        dlm_ = value;
        break;
      }
      // Enabling the THR-empty interrupt while the holding register is empty
      // raises it at once; drivers rely on this to start an interrupt-driven
      // transmission.
      if ((value & uart::ier::kThrEmpty) && !(ier_ & uart::ier::kThrEmpty) && (lsr_ & uart::lsr::kThrEmpty))
        thre_interrupt_ = true;
      ier_ = value & kIerMask;
      break;
    case uart::fcr::kFcrOffset:
      if (chip_ != Chip::k16550A) break;
      // Switching the FIFOs on or off empties them, as does a clear bit.
      if (((value & uart::fcr::kEnable) != 0) != fifo_on_ || (value & uart::fcr::kClearReceive)) {
        rx_fifo_.clear();
        lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kDataReady);
      }
      fifo_on_ = (value & uart::fcr::kEnable) != 0;
      fcr_ = value;
      RestartCharacterTimeout();
      break;
    case uart::reg::kLcr:
      lcr_ = value;
      UpdateLineControls();
      // Characters held back by a zero divisor start when line control is
      // written next (drivers clear DLAB after writing both divisor bytes),
      // so a divisor half written never paces a character.
      StartTransmit();
      StartReceive();
      break;
    case uart::reg::kMcr:
      mcr_ = value & kMcrMask;
      UpdateModemStatus();
      UpdateLineControls();
      break;
    case uart::reg::kLsr:
    case uart::reg::kMsr:
      break;
    case uart::reg::kScr:
      scr_ = value;
      break;
  }
  Changed();
}

Uart8250::Registers Uart8250::Peek() const {
  return Registers{ier_, lcr_, mcr_, static_cast<std::uint8_t>(lsr_ & kLsrMask), Msr(), scr_, dll_, dlm_, rbr_};
}

// In loopback OUT1 and OUT2 are wired back inside the chip and their pins
// held inactive: a PC card's interrupt gate (OUT2) is then shut, so the
// chip's interrupts stay off the bus while IIR still reports them.
bool Uart8250::Out1() const { return !Loopback() && (mcr_ & uart::mcr::kOut1) != 0; }

// ---- Modem control and status -------------------------------------------------

void Uart8250::UpdateModemStatus() {
  bool cts = cts_, dsr = dsr_, ri = ring_, dcd = carrier_;
  if (Loopback()) {
    // In loopback the four outputs are wired back to the four inputs inside
    // the chip, and the pins from the line are disconnected.
    cts = (mcr_ & uart::mcr::kRts) != 0;
    dsr = (mcr_ & uart::mcr::kDtr) != 0;
    ri = (mcr_ & uart::mcr::kOut1) != 0;
    dcd = (mcr_ & uart::mcr::kOut2) != 0;
  }
  std::uint8_t state = 0;
  if (cts) state |= uart::msr::kCts;
  if (dsr) state |= uart::msr::kDsr;
  if (ri) state |= uart::msr::kRi;
  if (dcd) state |= uart::msr::kDcd;

  const std::uint8_t changed = state ^ msr_state_;
  if (changed & uart::msr::kCts) msr_deltas_ |= uart::msr::kDeltaCts;
  if (changed & uart::msr::kDsr) msr_deltas_ |= uart::msr::kDeltaDsr;
  if (changed & uart::msr::kDcd) msr_deltas_ |= uart::msr::kDeltaDcd;
  // Ring indicator only latches at the end of a ring, when RI drops.
  if ((msr_state_ & uart::msr::kRi) && !(state & uart::msr::kRi)) msr_deltas_ |= uart::msr::kTrailingRi;
  msr_state_ = state;
}

void Uart8250::UpdateLineControls() {
  const std::uint32_t settings = (static_cast<std::uint32_t>(divisor()) << 8) | Frame();
  if (settings != line_settings_) {
    line_settings_ = settings;
    if (backend_) {
      backend_->LineSettingsChanged();
      if (on_line_change) on_line_change();
    }
  }
  const std::uint8_t changed = Controls() ^ line_controls_;
  if (changed == 0) return;
  line_controls_ ^= changed;
  control_changes_ ^= changed;
  if (backend_) {
    backend_->ControlChanged();
    if (on_line_change) on_line_change();
  }
}

// In loopback the chip holds its modem-control outputs inactive and its
// serial output marking, so the line sees neither DTR, RTS nor break.
bool Uart8250::Dtr() const { return !Loopback() && (mcr_ & uart::mcr::kDtr); }
bool Uart8250::Rts() const { return !Loopback() && (mcr_ & uart::mcr::kRts); }
bool Uart8250::Break() const { return !Loopback() && (lcr_ & uart::lcr::kBreak); }
std::uint8_t Uart8250::Controls() const {
  return static_cast<std::uint8_t>((Dtr() ? kControlDtr : 0) | (Rts() ? kControlRts : 0) |
                                   (Break() ? kControlBreak : 0));
}

void Uart8250::SetCarrier(bool on) {
  carrier_ = on;
  UpdateModemStatus();
  Changed();
}

void Uart8250::SetCts(bool on) {
  cts_ = on;
  UpdateModemStatus();
  Changed();
}

void Uart8250::SetDsr(bool on) {
  dsr_ = on;
  UpdateModemStatus();
  Changed();
}

void Uart8250::SetRing(bool on) {
  ring_ = on;
  UpdateModemStatus();
  Changed();
}

// ---- Timing -------------------------------------------------------------------

std::uint32_t Uart8250::BitRate() const {
  const std::uint16_t d = divisor();
  return d == 0 ? 0 : uart::kDivisorBase / d;
}

int Uart8250::FrameHalfBits() const {
  const int parity_bits = (lcr_ & uart::lcr::kParityEnable) ? 1 : 0;
  return 2 * (1 + uart::lcr::DataBits(lcr_) + parity_bits) + uart::lcr::StopHalfBits(lcr_);
}

std::uint8_t Uart8250::Frame() const {
  return lcr_ & (uart::lcr::kWordLengthMask | uart::lcr::kTwoStopBits | uart::lcr::kParityMask);
}

Nanos Uart8250::CharacterTime() const {
  // Asked for every character: worked out again only for a new rate or frame.
  const std::uint32_t settings = (static_cast<std::uint32_t>(divisor()) << 8) | (lcr_ & 0x3F);
  if (settings != character_time_settings_) {
    const Nanos numerator = static_cast<Nanos>(FrameHalfBits()) * divisor() * kSecond;
    const Nanos denominator = 2 * static_cast<Nanos>(uart::kDivisorBase);
    character_time_ = (numerator + denominator / 2) / denominator;
    character_time_settings_ = settings;
  }
  return character_time_;
}

// ---- Transmitter ----------------------------------------------------------------

void Uart8250::StartTransmit() {
  if (transmitting_ || (lsr_ & uart::lsr::kThrEmpty) || divisor() == 0) return;
  // The held character moves to the shift register: the holding register
  // is free again, which is a new THR-empty condition.
  tsr_ = thr_;
  transmitting_ = true;
  lsr_ |= uart::lsr::kThrEmpty;
  lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kTxEmpty);
  thre_interrupt_ = true;
  transmit_event_ = scheduler_.After(CharacterTime(), [this] { FinishTransmit(); });
}

void Uart8250::FinishTransmit() {
  transmitting_ = false;
  const std::uint8_t byte = tsr_;
  if (on_transmit) on_transmit(byte);
  if (Loopback()) {
    Arrive(byte);
  } else if (backend_) {
    backend_->FromComputer(byte);
  }
  // A character waiting in the holding register follows back to back.
  StartTransmit();
  if (!transmitting_) lsr_ |= uart::lsr::kTxEmpty;
  Changed();
}

// ---- Receiver -------------------------------------------------------------------

void Uart8250::SendToComputer(std::uint8_t byte) {
  wire_.push_back(byte);
  StartReceive();
}

std::size_t Uart8250::PendingToComputer() const { return wire_.size() + (receiving_ ? 1 : 0); }

void Uart8250::DropPendingToComputer() { wire_.clear(); }

void Uart8250::StartReceive() {
  if (receiving_ || wire_.empty() || divisor() == 0) return;
  receiving_byte_ = wire_.front();
  wire_.pop_front();
  receiving_ = true;
  receive_done_at_ = scheduler_.Now() + CharacterTime();
  receive_event_ = scheduler_.At(receive_done_at_, [this] { FinishReceive(); });
}

std::optional<Uart8250::Arrivals> Uart8250::ArrivalsUnderWay() const {
  if (!receiving_) return std::nullopt;
  Arrivals a;
  a.last_at = receive_done_at_ + static_cast<Nanos>(wire_.size()) * CharacterTime();
  a.events[0] = receive_event_;
  a.events[1] = timeout_event_;
  return a;
}

void Uart8250::FinishReceive() {
  receiving_ = false;
  const std::uint8_t byte = receiving_byte_;
  // The next character follows back to back, so the pace of the wire does
  // not depend on when the computer reads.
  StartReceive();
  // In loopback the receiver listens to the transmitter only; what the line
  // sends meanwhile is lost.
  if (Loopback()) return;
  Arrive(byte);
  Changed();
}

void Uart8250::Arrive(std::uint8_t byte) {
  if (fifo_on_) {
    constexpr std::size_t kFifoSize = 16;
    const bool lost = rx_fifo_.size() >= kFifoSize;
    if (lost) {
      lsr_ |= uart::lsr::kOverrun;
      ++overruns_;
    } else {
      rx_fifo_.push_back(byte);
    }
    lsr_ |= uart::lsr::kDataReady;
    RestartCharacterTimeout();
    if (on_receive) on_receive(byte, lost);
    return;
  }
  const bool overrun = (lsr_ & uart::lsr::kDataReady) != 0;
  if (overrun) {
    lsr_ |= uart::lsr::kOverrun;
    ++overruns_;
  }
  rbr_ = byte;
  lsr_ |= uart::lsr::kDataReady;
  if (on_receive) on_receive(byte, overrun);
}

// ---- Backend ------------------------------------------------------------------------

void Uart8250::Attach(LineBackend* backend) {
  backend_ = backend;
  line_settings_ = (static_cast<std::uint32_t>(divisor()) << 8) | Frame();
  if (backend_) backend_->Attach(*this);
}

}  // namespace vpc
