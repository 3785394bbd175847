// Sending, the modem-control lines and line status.
//
// Sending polls: each character waits for the peer's permission (CTS when
// RTS/CTS is on, no XOFF outstanding when XON/XOFF is on) and for the
// transmitter, then goes into the holding register. The waits have no time
// limit of their own; the carrier mode decides whether a lost carrier ends
// them. Every modem-control change here is a read-modify-write of the
// register as it stands, with interrupts off from the read to the write:
// the receive handler drops RTS to hold the peer off, and a change built
// on a value read before it ran would raise RTS again behind its back.
#include <cstdint>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "serial/com_internal.h"

namespace {

using com_detail::CallFossil;
using com_detail::GiveUpWaiting;
namespace fossil_fn = com_detail::fossil_fn;

constexpr char kVersionText[] = "MODEMCLK serial driver 1.0 (8250/16450 direct, FOSSIL)";

std::uint8_t LowByte(std::int16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

namespace com_detail {

std::uint16_t CarrierAbsent() {
  if (comState.useFossil != 0)
    return (CallFossil(fossil_fn::kStatus) & kFossilStatusDcd) == 0 ? 0x80 : 0;
  return (platform::PortIn(comState.msrPort) & uart::msr::kDcd) == 0 ? 1 : 0;
}

}  // namespace com_detail

std::uint16_t ComWriteChar(std::uint16_t c) {
  const ComState& s = comState;
  if (s.isOpen == 0) return 1;
  const std::uint8_t byte = static_cast<std::uint8_t>(c & 0xFF);

  if (s.useFossil != 0) {
    if (GiveUpWaiting()) return 0;
    CallFossil(fossil_fn::kTransmit, byte);
    return 1;
  }

  // The carrier is looked at only while a wait is actually waiting: a
  // character that can go at once goes whatever the carrier.
  if (s.rtsCts != 0) {
    while ((platform::PortIn(s.msrPort) & uart::msr::kCts) == 0) {
      if (GiveUpWaiting()) return 0;
      platform::IdleHint(platform::kNoTickLimit);
    }
  }
  // The last look at the peer's XOFF and at the holding register and the
  // write itself happen with interrupts off: the handler also writes to
  // the holding register (its own XOFF), and had it run between our look
  // and our write, both would have found it empty and one byte would be
  // lost. The handler sets and clears txHeld, so it is read afresh on every
  // pass.
  for (;;) {
    platform::DisableInterrupts();
    if (s.txHeld == 0 && (platform::PortIn(s.lsrPort) & uart::lsr::kThrEmpty) != 0) {
      platform::PortOut(s.dataPort, byte);
      platform::EnableInterrupts();
      return 1;
    }
    platform::EnableInterrupts();
    if (GiveUpWaiting()) return 0;
    // Only the UART and the handler (through an interrupt) change what
    // this wait looks at; it has no time limit.
    platform::IdleHint(platform::kNoTickLimit);
  }
}

void ComWriteString(const std::uint8_t* bytes, std::uint16_t length) {
  if (comState.isOpen == 0) return;
  for (std::uint16_t i = 0; i < length; ++i) {
    const std::uint16_t sent = ComWriteChar(bytes[i]);
    if (sent == 0 || com_detail::CarrierAbsent() != 0) {
      if (comState.carrierMode == 2) {
        platform::SignalUserEvent();
        return;
      }
      // Modes 0 and 1 go on with the next character; a character given up
      // on is not tried again.
    }
  }
}

void ComSetCarrierMode(std::int16_t mode) { comState.carrierMode = mode; }

std::uint16_t ComCarrierLost() {
  if (comState.isOpen == 0) return 0;
  return com_detail::CarrierAbsent();
}

namespace {

// Sets or clears `bit` of modem control, OUT2 always on so that received
// characters still interrupt while the modem is reset or hung up.
void ChangeModemControl(std::uint8_t bit, bool on) {
  const ComState& s = comState;
  platform::DisableInterrupts();
  const std::uint8_t mcr = platform::PortIn(s.mcrPort);
  platform::PortOut(s.mcrPort, static_cast<std::uint8_t>((on ? mcr | bit : mcr & ~bit) | uart::mcr::kOut2));
  platform::EnableInterrupts();
}

}  // namespace

void ComSetDtr(std::int16_t on) {
  ComState& s = comState;
  if (s.isOpen == 0) return;
  if (s.useFossil != 0) {
    CallFossil(fossil_fn::kDtr, LowByte(on));
    return;
  }
  if (on != 0) s.restoreMcr |= uart::mcr::kDtr;
  else s.restoreMcr &= static_cast<std::uint16_t>(~uart::mcr::kDtr);
  ChangeModemControl(uart::mcr::kDtr, on != 0);
}

void ComSetRts(std::int16_t on) {
  ComState& s = comState;
  if (s.isOpen == 0 || s.useFossil != 0) return;
  if (on != 0) s.restoreMcr |= uart::mcr::kRts;
  else s.restoreMcr &= static_cast<std::uint16_t>(~uart::mcr::kRts);
  ChangeModemControl(uart::mcr::kRts, on != 0);
}

void ComSetBreak(std::int16_t on) {
  const ComState& s = comState;
  if (s.isOpen == 0) return;
  if (s.useFossil != 0) {
    CallFossil(fossil_fn::kBreak, LowByte(on));
    return;
  }
  const std::uint8_t lcr = platform::PortIn(s.lcrPort);
  platform::PortOut(s.lcrPort, static_cast<std::uint8_t>(on != 0 ? lcr | uart::lcr::kBreak
                                                                 : lcr & ~uart::lcr::kBreak));
}

std::uint16_t ComModemStatus() {
  if (comState.isOpen == 0 || comState.useFossil != 0) return 0;
  return platform::PortIn(comState.msrPort);
}

core::TextView ComVersionText() {
  return core::TextView{reinterpret_cast<const std::uint8_t*>(kVersionText),
                        static_cast<std::uint16_t>(sizeof kVersionText - 1)};
}
