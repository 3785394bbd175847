// Reception: the received-data interrupt handler and the input ring it fills,
// with the polling operations the application drains it by.
//
// The handler runs between any two instructions of the application, with
// processor interrupts off, and never enables them, so it never nests. The
// application side changes the ring's read position and count with
// interrupts off for those few instructions, so that the handler always sees
// a position and a count that agree.
#include <cstdint>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "serial/com_internal.h"

namespace {

using com_detail::CallFossil;
namespace fossil_fn = com_detail::fossil_fn;

// Positions and count back to an empty ring, with the handler held off so
// that it cannot store between the resets and leave a count that disagrees
// with the positions.
void EmptyRing() {
  platform::DisableInterrupts();
  comState.rxTail = 0;
  comState.rxHead = 0;
  comState.rxCount = 0;
  platform::EnableInterrupts();
}

// The positions coincide both for an empty and for a full ring (one whole
// turn ahead); the count, kept exact, decides which.
bool RingEmpty() {
  return comState.rxHead == comState.rxTail && comState.rxCount < static_cast<std::int16_t>(kComRingSize);
}

}  // namespace

namespace com_detail {

void SendFlowCharacter(std::uint8_t c) {
  // The look at the holding register and the write happen with interrupts
  // off: the handler writes its own XOFF there, and had it run between our
  // look and our write, one of the two bytes would be lost.
  for (;;) {
    platform::DisableInterrupts();
    if ((platform::PortIn(comState.lsrPort) & uart::lsr::kThrEmpty) != 0) {
      platform::PortOut(comState.dataPort, c);
      platform::EnableInterrupts();
      return;
    }
    platform::EnableInterrupts();
  }
}

void RaiseRtsIfDown() {
  // Read and written with interrupts off, so that a drop the handler makes
  // meanwhile is not overwritten with the value read before it.
  platform::DisableInterrupts();
  const std::uint8_t mcr = platform::PortIn(comState.mcrPort);
  if ((mcr & uart::mcr::kRts) == 0)
    platform::PortOut(comState.mcrPort, static_cast<std::uint8_t>(mcr | uart::mcr::kRts));
  comState.rtsDropped = 0;
  platform::EnableInterrupts();
}

}  // namespace com_detail

namespace {

// One received character: a flow-control character acts, any other goes
// into the ring, and the peer is held off once the ring is nearly full.
void TakeReceived(std::uint8_t c) {
  ComState& s = comState;
  bool flowCharacter = false;
  if (s.xonXoff != 0) {
    if (c == kXoff) {
      s.txHeld = 1;
      flowCharacter = true;
    } else if (c == kXon) {
      s.txHeld = 0;
      flowCharacter = true;
    }
  }

  if (!flowCharacter) {
    if (s.rxCount >= static_cast<std::int16_t>(kComRingSize)) {
      // A full ring drops the newcomer: storing it would overwrite the
      // oldest unread character and leave the reader a queue whose start is
      // lost and whose count is wrong. What was received in order stays in
      // order, and the loss is counted where it can be seen.
      s.rxDropped = s.rxDropped + 1;
    } else {
      if (s.rxHead == kComRingSize) s.rxHead = 0;
      s.rxBuffer[s.rxHead] = c;
      s.rxHead = static_cast<std::uint16_t>(s.rxHead + 1);
      s.rxCount = static_cast<std::int16_t>(s.rxCount + 1);
    }
  }

  if (s.xonXoff != 0 && s.xoffSent == 0 && s.rxCount > kComHighMark) {
    // The wait is at most the one character the transmitter may be busy with.
    while ((platform::PortIn(s.lsrPort) & uart::lsr::kThrEmpty) == 0) {
    }
    platform::PortOut(s.dataPort, kXoff);
    s.xoffSent = 1;
  }
  if (s.rtsCts != 0 && s.rxCount > kComHighMark) {
    if ((platform::PortIn(s.mcrPort) & uart::mcr::kRts) != 0) {
      platform::PortOut(s.mcrPort,
                        static_cast<std::uint8_t>(platform::PortIn(s.mcrPort) & ~uart::mcr::kRts));
      // Remembered so that a flush, which leaves no character for a take to
      // raise RTS again with, can let the peer go.
      s.rtsDropped = 1;
    }
  }
}

}  // namespace

void ComReceiveInterrupt() {
  ComState& s = comState;
  // End of interrupt first: the UART keeps its request up while a character
  // waits, so a character arriving during this handler raises a fresh edge
  // rather than being lost behind an in-service line.
  if (s.irqLine >= 8) platform::PortOut(pic::kSlaveCommand, pic::kEndOfInterrupt);
  platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);

  // Only the received-data interrupt is enabled, so the identification
  // register need not be asked. Characters are taken while line status
  // says one is ready: a 16550 whose FIFO an earlier program left on holds
  // several behind one interrupt, and its request would never fall and
  // rise again for the rest; and an entry for a character already taken
  // by the previous pass finds nothing and takes nothing.
  while ((platform::PortIn(s.lsrPort) & uart::lsr::kDataReady) != 0) {
    const std::uint8_t c = platform::PortIn(s.dataPort);
    TakeReceived(c);
  }
}


void ComFlushInput() {
  if (comState.isOpen == 0) return;
  if (comState.useFossil != 0) {
    CallFossil(fossil_fn::kPurgeInput);
    return;
  }
  EmptyRing();
  // Only a take below the low mark would otherwise release a held-off peer,
  // and after a flush there may be nothing left to take: the peer would
  // stay silent for good.
  if (comState.xoffSent != 0) {
    com_detail::SendFlowCharacter(kXon);
    comState.xoffSent = 0;
  }
  if (comState.rtsDropped != 0) com_detail::RaiseRtsIfDown();
}

std::uint16_t ComCharReady() {
  if (comState.isOpen == 0) return 0;
  // The carrier is tested in every mode; only mode 2 acts on its loss.
  if (com_detail::CarrierAbsent() != 0 && comState.carrierMode == 2) {
    platform::SignalUserEvent();
    return 0;
  }
  if (comState.useFossil != 0)
    return (CallFossil(fossil_fn::kStatus) & com_detail::kFossilStatusInput) != 0 ? 1 : 0;
  return RingEmpty() ? 0 : 1;
}

std::uint16_t ComReadChar() {
  if (comState.isOpen == 0) return 0;
  if (comState.useFossil != 0) return CallFossil(fossil_fn::kReceive) & 0xFF;

  ComState& s = comState;
  if (RingEmpty()) return 0;
  // The character leaves the ring together with its count, before the peer
  // is let go: a count lowered ahead of the take would let a full ring
  // accept a character into the very slot about to be read.
  platform::DisableInterrupts();
  if (s.rxTail == kComRingSize) s.rxTail = 0;
  const std::uint8_t c = s.rxBuffer[s.rxTail];
  s.rxTail = static_cast<std::uint16_t>(s.rxTail + 1);
  s.rxCount = static_cast<std::int16_t>(s.rxCount - 1);
  platform::EnableInterrupts();

  if (s.xoffSent != 0 && s.rxCount < kComLowMark) {
    s.xoffSent = 0;
    com_detail::SendFlowCharacter(kXon);
  }
  if (s.rtsCts != 0 && s.rxCount < kComLowMark) com_detail::RaiseRtsIfDown();
  return c;
}

std::uint32_t ComDroppedCount() { return comState.rxDropped; }
