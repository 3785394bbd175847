// Opening and closing the serial port, and the driver's state record.
//
// Open saves every register, mask bit and vector it is about to change, and
// close writes exactly those back, so the machine is left as it was found
// whichever way the program ends. The order of the steps is chosen so that
// an interrupt can never reach a missing handler: the handler goes on the
// vector before the line is unmasked and the UART asked to interrupt.
#include <cstdint>

#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"
#include "serial/com_internal.h"

ComState comState;

namespace {

using com_detail::CallFossil;
namespace fossil_fn = com_detail::fossil_fn;

constexpr std::uint8_t kSlaveFirstLine = 8;
constexpr std::uint8_t kLineCount = 16;
constexpr std::uint8_t kCascadeBit = 1u << pic::kCascadeLine;

// Line control byte from the line settings, DLAB and break clear.
std::uint16_t LineControlImage(std::int16_t dataBits, std::int16_t parity, std::int16_t stopBits) {
  std::uint16_t image = static_cast<std::uint16_t>(dataBits - 1) & uart::lcr::kWordLengthMask;
  if (stopBits == 2) image |= uart::lcr::kTwoStopBits;
  // Code 2 asks for even parity, which the chip spells 011; the other codes
  // are taken as the chip's own parity bits (3 is even too, 5 mark, 7 space).
  const std::uint16_t parityBits = (parity == 2) ? 3u : (static_cast<std::uint16_t>(parity) & 7u);
  image |= static_cast<std::uint16_t>(parityBits << 3);
  return image;
}

// Rate code of the FOSSIL parameter byte (bits 7-5), or -1 for a rate the
// FOSSIL interface cannot set. Rate 0 leaves the bits clear: the parameter
// call is then skipped.
int FossilRateCode(std::uint32_t rate) {
  switch (rate) {
    case 0: return 0;
    case 300: return 2;
    case 1200: return 4;
    case 2400: return 5;
    case 4800: return 6;
    case 9600: return 7;
    case 19200: return 0;
    case 38400: return 1;
    default: return -1;
  }
}

std::uint16_t FossilParameterBits(std::int16_t dataBits, std::int16_t parity,
                                  std::int16_t stopBits) {
  std::uint16_t bits = (dataBits == 8) ? 3u : 2u;  // FOSSIL knows only 7 or 8 bits
  if (stopBits == 2) bits |= 0x04;
  if (parity == 1) bits |= 0x08;       // odd
  else if (parity == 2) bits |= 0x18;  // even
  return bits;
}

std::uint8_t FossilFlowByte(std::int16_t handshake) {
  switch (handshake) {
    case 1: return 0x09;  // XON/XOFF both ways
    case 2: return 0x02;  // CTS/RTS
    case 3: return 0x0B;  // both
    default: return 0x00;
  }
}

void OpenFossil(std::int16_t port, std::int16_t& irq, std::int16_t dataBits, std::int16_t parity,
                std::int16_t stopBits, std::uint32_t rate, std::int16_t handshake) {
  comState.fossilPort = static_cast<std::int16_t>(port - 1);
  const int rateCode = FossilRateCode(rate);
  comState.fossilParams = FossilParameterBits(dataBits, parity, stopBits);
  if (rateCode < 0) {
    irq = 0;
    return;
  }
  comState.fossilParams |= static_cast<std::uint16_t>(rateCode << 5);

  const std::uint16_t answer = CallFossil(fossil_fn::kActivate);
  if (answer == com_detail::kFossilSignature) {
    if (rate != 0)
      CallFossil(fossil_fn::kSetParameters, static_cast<std::uint8_t>(comState.fossilParams));
    CallFossil(fossil_fn::kFlowControl, FossilFlowByte(handshake));
  }
  // The caller learns from the bit pattern of AX whether a driver answered.
  irq = static_cast<std::int16_t>(answer);
}

void OpenDirect(std::int16_t port, std::int16_t irq, std::int16_t dataBits, std::int16_t parity,
                std::int16_t stopBits, std::uint32_t rate, std::int16_t handshake) {
  ComState& s = comState;
  std::int16_t line = irq;
  switch (handshake) {
    case 0: break;
    case 1: s.xonXoff = 1; break;
    case 2: s.rtsCts = 1; break;
    default: s.xonXoff = 1; s.rtsCts = 1; break;
  }

  std::uint16_t base = 0;
  if (port >= 1 && port <= 4) {
    base = uart::kComBase[port - 1];
    if (line == 0) line = uart::kComDefaultIrq[port - 1];
  } else {
    base = static_cast<std::uint16_t>(port);
  }

  // A line the PC does not have would hook a vector no device raises and
  // touch no mask bit, and line 0 would take the BIOS timer away, so that
  // every tick delay would wait for ever. Either is a settings error the
  // program cannot report from here; leaving the port closed makes the
  // modem dialogue fail in the ordinary way instead.
  if (line < 1 || line >= kLineCount) {
    s.isOpen = 0;
    return;
  }

  const std::uint16_t u_line = static_cast<std::uint16_t>(line);
  const bool onSlave = u_line >= kSlaveFirstLine;
  s.baseAddress = base;
  s.vectorNumber = ComIrqVector(u_line);
  s.irqLine = line;
  s.picMaskBit = static_cast<std::uint8_t>(1u << (onSlave ? u_line - kSlaveFirstLine : u_line));
  s.dataPort = static_cast<std::uint16_t>(base + uart::reg::kRbr);
  s.ierPort = static_cast<std::uint16_t>(base + uart::reg::kIer);
  s.iirPort = static_cast<std::uint16_t>(base + uart::reg::kIir);
  s.lcrPort = static_cast<std::uint16_t>(base + uart::reg::kLcr);
  s.mcrPort = static_cast<std::uint16_t>(base + uart::reg::kMcr);
  s.lsrPort = static_cast<std::uint16_t>(base + uart::reg::kLsr);
  s.msrPort = static_cast<std::uint16_t>(base + uart::reg::kMsr);

  if (rate != 0) {
    s.lineRate = rate;
    s.savedLcr = platform::PortIn(s.lcrPort);
    s.lcrImage = static_cast<std::uint16_t>(LineControlImage(dataBits, parity, stopBits) | uart::lcr::kDlab);
    platform::PortOut(s.lcrPort, static_cast<std::uint8_t>(s.lcrImage));
    s.savedDivisorLow = platform::PortIn(s.dataPort);
    s.savedDivisorHigh = platform::PortIn(s.ierPort);
    const std::uint16_t divisor = ComBaudDivisor(rate);
    platform::PortOut(s.dataPort, static_cast<std::uint8_t>(divisor & 0xFF));
    platform::PortOut(s.ierPort, static_cast<std::uint8_t>(divisor >> 8));
    s.lcrImage = static_cast<std::uint16_t>(s.lcrImage & ~uart::lcr::kDlab);
    platform::PortOut(s.lcrPort, static_cast<std::uint8_t>(s.lcrImage));
  }

  s.savedVector = platform::GetInterruptVector(static_cast<std::uint8_t>(s.vectorNumber));
  platform::SetInterruptVector(static_cast<std::uint8_t>(s.vectorNumber),
                               platform::AddressOfHandler(&ComReceiveInterrupt));
  s.restoreOwed = 1;

  // OUT2 gates the UART's interrupt output to the 8259 on a PC card; DTR and
  // RTS tell the modem we are ready.
  s.restoreMcr = platform::PortIn(s.mcrPort);
  platform::PortOut(s.mcrPort, static_cast<std::uint8_t>(platform::PortIn(s.mcrPort) | uart::mcr::kDtr |
                                                         uart::mcr::kRts | uart::mcr::kOut2));

  // Mask changes are read-modify-writes of registers that other programs'
  // handlers may change too, so they run with interrupts off.
  platform::DisableInterrupts();
  if (onSlave) {
    s.savedMasterBit = platform::PortIn(pic::kMasterMask) & kCascadeBit;
    s.savedSlaveBit = platform::PortIn(pic::kSlaveMask) & s.picMaskBit;
    platform::PortOut(pic::kSlaveMask,
                      static_cast<std::uint8_t>(platform::PortIn(pic::kSlaveMask) & ~s.picMaskBit));
    platform::PortOut(pic::kMasterMask,
                      static_cast<std::uint8_t>(platform::PortIn(pic::kMasterMask) & ~kCascadeBit));
  } else {
    s.savedMasterBit = platform::PortIn(pic::kMasterMask) & s.picMaskBit;
    platform::PortOut(pic::kMasterMask,
                      static_cast<std::uint8_t>(platform::PortIn(pic::kMasterMask) & ~s.picMaskBit));
  }
  platform::EnableInterrupts();

  s.savedIer = platform::PortIn(s.ierPort);
  platform::PortOut(s.ierPort, uart::ier::kReceivedData);

  // A request left in service from before would block our line; the slave
  // is released first, as its request passed through the master.
  if (onSlave) platform::PortOut(pic::kSlaveCommand, pic::kEndOfInterrupt);
  platform::PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);

  // Clear whatever the chip still holds from before the open (a character,
  // a pending interrupt, error and change bits) so that nothing stale fires.
  platform::PortIn(s.dataPort);
  platform::PortIn(s.iirPort);
  platform::PortIn(s.lsrPort);
  platform::PortIn(s.msrPort);
}

void CloseDirect() {
  const ComState& s = comState;
  // The vector goes back first: from here on an interrupt of our line finds
  // the handler that was there before us.
  platform::SetInterruptVector(static_cast<std::uint8_t>(s.vectorNumber), s.savedVector);

  platform::DisableInterrupts();
  if (s.irqLine >= kSlaveFirstLine)
    platform::PortOut(pic::kSlaveMask,
                      static_cast<std::uint8_t>(platform::PortIn(pic::kSlaveMask) | s.savedSlaveBit));
  platform::PortOut(pic::kMasterMask,
                    static_cast<std::uint8_t>(platform::PortIn(pic::kMasterMask) | s.savedMasterBit));
  platform::EnableInterrupts();

  platform::PortOut(s.ierPort, static_cast<std::uint8_t>(s.savedIer));
  platform::PortOut(s.mcrPort, static_cast<std::uint8_t>(s.restoreMcr));

  if (s.lineRate != 0) {
    platform::PortOut(s.lcrPort, uart::lcr::kDlab);
    platform::PortOut(s.dataPort, static_cast<std::uint8_t>(s.savedDivisorLow));
    platform::PortOut(s.ierPort, static_cast<std::uint8_t>(s.savedDivisorHigh));
    platform::PortOut(s.lcrPort, static_cast<std::uint8_t>(s.savedLcr));
  }
}

}  // namespace

void ComResetState() {
  // Byte by byte through a volatile pointer: the record holds volatile
  // members, so neither assignment of a fresh record nor memset applies.
  auto* bytes = reinterpret_cast<volatile std::uint8_t*>(&comState);
  for (std::size_t i = 0; i < sizeof comState; ++i) bytes[i] = 0;
}

std::uint16_t ComBaudDivisor(std::uint32_t rate) {
  if (rate == 0) return 0;
  return static_cast<std::uint16_t>(uart::kDivisorBase / rate);
}

std::uint8_t ComIrqVector(std::uint16_t line) {
  if (line < kSlaveFirstLine) return static_cast<std::uint8_t>(pic::kMasterVectorBase + line);
  if (line < kLineCount)
    return static_cast<std::uint8_t>(pic::kSlaveVectorBase + (line - kSlaveFirstLine));
  return 0;
}

void ComOpen(std::int16_t port, std::int16_t& irq, std::int16_t dataBits, std::int16_t parity,
             std::int16_t stopBits, std::uint32_t rate, std::int16_t handshake,
             std::int16_t fossil) {
  // A second open over a port still open would save our own handler as the
  // one to put back, and the machine could never be restored: close first.
  if (comState.restoreOwed != 0) ComClose();

  ComState& s = comState;
  s.rxHead = 0;
  s.rxTail = 0;
  s.xonXoff = 0;
  s.rtsCts = 0;
  s.txHeld = 0;
  s.xoffSent = 0;
  s.rtsDropped = 0;
  s.rxCount = 0;
  s.rxDropped = 0;
  s.lineRate = 0;
  s.isOpen = 1;
  s.carrierMode = 2;
  s.useFossil = fossil;

  if (port == 0) {
    s.isOpen = 0;
    return;
  }
  if (fossil != 0) {
    s.restoreOwed = 1;
    OpenFossil(port, irq, dataBits, parity, stopBits, rate, handshake);
  } else {
    OpenDirect(port, irq, dataBits, parity, stopBits, rate, handshake);
  }
}

void ComClose() {
  // A fatal stop may close the port after the program's own close already
  // has; restoring twice would write back values saved before the first
  // close over whatever came after it.
  if (comState.restoreOwed == 0) return;
  comState.restoreOwed = 0;
  if (comState.useFossil != 0) {
    CallFossil(fossil_fn::kDeactivate);
  } else {
    CloseDirect();
  }
}

bool ComIsInstalled() {
  return comState.restoreOwed != 0 && comState.useFossil == 0;
}
