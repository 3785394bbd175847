// Register names of the PC devices the serial driver programs: the 8250/16450
// UART and the two 8259 interrupt controllers. The driver (serial/) and the
// device models (vpc/) both include this header, so they cannot disagree.
#pragma once

#include <cstdint>

namespace uart {

// Register offsets from the UART's base address.
namespace reg {
constexpr std::uint8_t kRbr = 0;  // receive buffer (read, DLAB = 0)
constexpr std::uint8_t kThr = 0;  // transmit holding (write, DLAB = 0)
constexpr std::uint8_t kDll = 0;  // divisor latch low (DLAB = 1)
constexpr std::uint8_t kIer = 1;  // interrupt enable (DLAB = 0)
constexpr std::uint8_t kDlm = 1;  // divisor latch high (DLAB = 1)
constexpr std::uint8_t kIir = 2;  // interrupt identification (read)
constexpr std::uint8_t kLcr = 3;  // line control
constexpr std::uint8_t kMcr = 4;  // modem control
constexpr std::uint8_t kLsr = 5;  // line status
constexpr std::uint8_t kMsr = 6;  // modem status
constexpr std::uint8_t kScr = 7;  // scratch (16450; absent on the first 8250)
}  // namespace reg

namespace ier {
constexpr std::uint8_t kReceivedData = 0x01;
constexpr std::uint8_t kThrEmpty = 0x02;
constexpr std::uint8_t kLineStatus = 0x04;
constexpr std::uint8_t kModemStatus = 0x08;
}  // namespace ier

// Interrupt identification: bit 0 is 1 when nothing is pending; bits 2-1 name
// the highest-priority pending source. Reading IIR clears a THR-empty
// interrupt that it reports.
namespace iir {
constexpr std::uint8_t kNonePending = 0x01;
constexpr std::uint8_t kLineStatus = 0x06;
constexpr std::uint8_t kReceivedData = 0x04;
constexpr std::uint8_t kThrEmpty = 0x02;
constexpr std::uint8_t kModemStatus = 0x00;
// 16550A with its FIFOs on: no character read or received for four
// character times while the receive FIFO holds some.
constexpr std::uint8_t kCharacterTimeout = 0x0C;
constexpr std::uint8_t kIdMask = 0x0F;
constexpr std::uint8_t kFifosOn = 0xC0;  // bits 7-6 on a 16550A with FIFOs on
}  // namespace iir

// FIFO control (16550A, write-only at offset 2, where IIR is read).
namespace fcr {
constexpr std::uint8_t kFcrOffset = 2;
constexpr std::uint8_t kEnable = 0x01;
constexpr std::uint8_t kClearReceive = 0x02;
constexpr std::uint8_t kClearTransmit = 0x04;
constexpr std::uint8_t kTriggerMask = 0xC0;  // 00 = 1, 01 = 4, 10 = 8, 11 = 14 bytes
}  // namespace fcr

namespace lcr {
constexpr std::uint8_t kWordLengthMask = 0x03;  // 00 = 5 bits .. 11 = 8 bits
constexpr std::uint8_t kTwoStopBits = 0x04;
constexpr std::uint8_t kParityMask = 0x38;
constexpr std::uint8_t kParityEnable = 0x08;  // the parity bit is sent at all
constexpr std::uint8_t kEvenParity = 0x10;
constexpr std::uint8_t kStickParity = 0x20;   // the parity bit fixed: 1 (mark) or, with even, 0
constexpr std::uint8_t kBreak = 0x40;
constexpr std::uint8_t kDlab = 0x80;

// A character's geometry from the line-control bits: 5 to 8 data bits; one
// stop bit, or with the two-stop-bit setting two (one and a half for 5-bit
// words), in half bits.
constexpr int DataBits(std::uint8_t lcr) { return 5 + (lcr & kWordLengthMask); }
constexpr int StopHalfBits(std::uint8_t lcr) {
  if (!(lcr & kTwoStopBits)) return 2;
  return DataBits(lcr) == 5 ? 3 : 4;
}
}  // namespace lcr

namespace mcr {
constexpr std::uint8_t kDtr = 0x01;
constexpr std::uint8_t kRts = 0x02;
constexpr std::uint8_t kOut1 = 0x04;
constexpr std::uint8_t kOut2 = 0x08;  // on a PC card, gates INTR to the 8259
constexpr std::uint8_t kLoop = 0x10;
}  // namespace mcr

// Line status: reading LSR clears the error bits (1-4).
namespace lsr {
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kParityError = 0x04;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kBreak = 0x10;
constexpr std::uint8_t kThrEmpty = 0x20;
constexpr std::uint8_t kTxEmpty = 0x40;  // THR and shift register both empty
}  // namespace lsr

// Modem status: bits 0-3 record changes since the last read and clear when
// MSR is read; bits 4-7 are the present state of the inputs.
namespace msr {
constexpr std::uint8_t kDeltaCts = 0x01;
constexpr std::uint8_t kDeltaDsr = 0x02;
constexpr std::uint8_t kTrailingRi = 0x04;
constexpr std::uint8_t kDeltaDcd = 0x08;
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;
constexpr std::uint8_t kRi = 0x40;
constexpr std::uint8_t kDcd = 0x80;
}  // namespace msr

// The UART's clock (1.8432 MHz) divided by 16: the rate at divisor 1.
constexpr std::uint32_t kDivisorBase = 115200;

// Standard addresses and default interrupt lines of COM1-COM4.
constexpr std::uint16_t kComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint8_t kComDefaultIrq[4] = {4, 3, 4, 3};

}  // namespace uart

namespace pic {
constexpr std::uint16_t kMasterCommand = 0x20;
constexpr std::uint16_t kMasterMask = 0x21;
constexpr std::uint16_t kSlaveCommand = 0xA0;
constexpr std::uint16_t kSlaveMask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = 0x20;  // non-specific EOI (OCW2)
constexpr std::uint8_t kCascadeLine = 2;        // the slave is wired to master line 2
constexpr std::uint8_t kMasterVectorBase = 0x08;
constexpr std::uint8_t kSlaveVectorBase = 0x70;
}  // namespace pic
