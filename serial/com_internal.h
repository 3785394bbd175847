// Pieces the three files of the serial driver share and nobody else needs:
// the FOSSIL function numbers, one INT 14h call, the carrier test and the
// RTS raise that both a take from the ring and a flush use.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "serial/com.h"

namespace com_detail {

// INT 14h functions of the FOSSIL interface (AH).
namespace fossil_fn {
constexpr std::uint8_t kSetParameters = 0x00;
constexpr std::uint8_t kTransmit = 0x01;  // with wait
constexpr std::uint8_t kReceive = 0x02;   // with wait
constexpr std::uint8_t kStatus = 0x03;
constexpr std::uint8_t kActivate = 0x04;
constexpr std::uint8_t kDeactivate = 0x05;
constexpr std::uint8_t kDtr = 0x06;
constexpr std::uint8_t kPurgeInput = 0x0A;
constexpr std::uint8_t kFlowControl = 0x0F;
constexpr std::uint8_t kBreak = 0x1A;
}  // namespace fossil_fn

// What function 04h answers when a FOSSIL driver is resident.
constexpr std::uint16_t kFossilSignature = 0x1954;
// Status (function 03h): AL bit 7 is DCD, AH bit 0 says input is waiting.
constexpr std::uint16_t kFossilStatusDcd = 0x0080;
constexpr std::uint16_t kFossilStatusInput = 0x0100;

// One INT 14h call on the open FOSSIL port: AH = function, AL = argument.
// Returns AX.
inline std::uint16_t CallFossil(std::uint8_t function, std::uint8_t argument = 0) {
  platform::Int14Registers regs;
  regs.ax = static_cast<std::uint16_t>((function << 8) | argument);
  regs.bx = 0;
  regs.dx = static_cast<std::uint16_t>(comState.fossilPort);
  platform::CallInt14(regs);
  return regs.ax;
}

// The carrier test without the open test: non-zero when DCD is low (1 in
// direct mode, 0x80 in FOSSIL mode).
std::uint16_t CarrierAbsent();

// A wait in ComWriteChar gives up when the carrier is gone, unless carrier
// loss is to be ignored.
inline bool GiveUpWaiting() {
  return CarrierAbsent() != 0 && comState.carrierMode != 0;
}

// Sends a flow-control character (XON) from the program's side. It is not
// data: it goes whatever hold the peer has on our output, and whatever the
// carrier, as soon as the holding register is free, which is at most the
// one character the transmitter may be busy with. Not for the handler,
// which must not turn interrupts on.
void SendFlowCharacter(std::uint8_t c);

// Raises RTS again if it is down, reading modem control afresh for the
// change because the handler may have touched it in between.
void RaiseRtsIfDown();

}  // namespace com_detail
