// The serial port driver: one serial port at a time, in one of two modes.
//
// Direct mode drives an 8250/16450 UART through its registers. Reception is
// interrupt driven (ComReceiveInterrupt) into a 2048-byte input ring with
// optional XON/XOFF and RTS/CTS hold-off; sending polls the transmitter.
// FOSSIL mode hands every operation to a resident FOSSIL driver through
// INT 14h and keeps no queue of its own.
//
// All state lives in the single static record `comState`. The files of this
// module split it by role: com_open.cpp (the record, opening and closing),
// com_receive.cpp (the interrupt handler and the input queue) and
// com_output.cpp (sending, modem-control lines, line status).
//
// Calling order: ComOpen once, then any other operation, then ComClose. The
// operations below that touch the hardware without being asked to send do
// nothing (and give 0) while the driver is not open, that is before the first
// ComOpen or after a ComOpen with port 0: the application reaches them even
// when its settings name no port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/text.h"

// ---- Input ring and flow control ---------------------------------------------

constexpr std::uint16_t kComRingSize = 2048;
// The handler holds the peer off once more than this many characters wait.
constexpr std::int16_t kComHighMark = 1536;
// A take lets the peer go again once fewer than this many characters wait.
constexpr std::int16_t kComLowMark = 512;
constexpr std::uint8_t kXon = 0x11;   // DC1
constexpr std::uint8_t kXoff = 0x13;  // DC3

// The gap between the marks keeps the peer from being switched on and off
// at every character, and the room above the high mark has to absorb what a
// peer still sends after it was told to stop.
static_assert(0 < kComLowMark && kComLowMark < kComHighMark);
static_assert(kComHighMark < kComRingSize);
static_assert(kComRingSize <= 0x7FFF, "rxCount is a signed 16-bit count");

// ---- State ---------------------------------------------------------------------

// Flags are 16-bit words, 0 = off and anything else = on. Fields that the
// receive handler and the application share are volatile: the handler may
// run between any two instructions of the application while the port is
// open.
struct ComState {
  // Mode and port.
  std::int16_t isOpen;     // ComWriteChar/ComWriteString/ComCarrierLost act only while set
  std::int16_t useFossil;  // 0 = direct mode
  std::int16_t fossilPort; // FOSSIL port number (COM1 = 0), DX of every INT 14h call
  std::uint16_t baseAddress;

  // Register addresses, computed once at open.
  std::uint16_t dataPort;  // receive buffer / transmit holding / divisor low
  std::uint16_t ierPort;   // interrupt enable / divisor high
  std::uint16_t iirPort;
  std::uint16_t lcrPort;
  std::uint16_t mcrPort;
  std::uint16_t lsrPort;
  std::uint16_t msrPort;

  // Interrupt line and what open changed to hook it.
  std::int16_t irqLine;         // 0-15
  std::uint16_t vectorNumber;   // 0x08-0x0F or 0x70-0x77
  std::uint8_t picMaskBit;      // the line's bit in its own 8259's mask register
  platform::FarAddress savedVector;
  std::uint8_t savedMasterBit;  // master mask bit of the line (or of the cascade) as found
  std::uint8_t savedSlaveBit;   // slave mask bit of the line as found (lines 8-15)
  std::uint16_t savedIer;
  // Modem control as found at open, with DTR and RTS as ComSetDtr and
  // ComSetRts last left them; ComClose writes it back.
  std::uint16_t restoreMcr;
  std::uint16_t savedLcr;
  std::uint16_t savedDivisorLow;
  std::uint16_t savedDivisorHigh;
  std::uint32_t lineRate;  // bit/s given to ComOpen; 0 = line settings untouched

  // Low bytes: the line control byte and the FOSSIL parameter byte built by open.
  std::uint16_t lcrImage;
  std::uint16_t fossilParams;

  // Flow control.
  std::int16_t xonXoff;
  std::int16_t rtsCts;
  volatile std::int16_t txHeld;    // the peer sent XOFF; sending waits for its XON
  volatile std::int16_t xoffSent;  // we sent XOFF and owe the peer an XON
  volatile std::int16_t rtsDropped;  // the handler dropped RTS to hold the peer off

  // 0 = carrier loss ignored, 2 = give up and signal the user event, any
  // other value = give up sending.
  std::int16_t carrierMode;

  // Input ring. Positions run 0-2048; 2048 is turned into 0 only just before
  // the position is next used. The positions coincide both when the ring is
  // empty and when it is full; rxCount, which is exact, tells the two apart.
  volatile std::uint8_t rxBuffer[kComRingSize];
  volatile std::uint16_t rxHead;
  volatile std::uint16_t rxTail;
  volatile std::int16_t rxCount;
  // Characters that arrived while the ring was full and were dropped, since
  // the last open.
  volatile std::uint32_t rxDropped;

  // Set from a ComOpen with a non-zero port until its ComClose: the close
  // still has work to do (in direct mode: the handler is on the vector).
  std::int16_t restoreOwed;
};

extern ComState comState;

// Zeroes the whole record, as a freshly loaded program image has it. The
// host calls it before each run it starts in one process.
void ComResetState();

// ---- Opening and closing ---------------------------------------------------------

// Opens `port`: 1-4 name COM1-COM4 at their standard addresses and default
// lines, any other non-zero value is a UART base address, and 0 leaves the
// driver closed. `rate` 0 leaves the line settings and divisor as found.
// `handshake`: 0 none, 1 XON/XOFF, 2 RTS/CTS, other = both (FOSSIL: only 3).
// Direct mode reads `irq` (0 = the port's default line) and never writes it.
// FOSSIL mode never reads it and writes the result there: 0x1954 = port
// active, 0 = rate not supported in FOSSIL mode, other = no FOSSIL driver.
// Opening while a port is still open closes that one first.
// A direct-mode interrupt line outside 1-15 (line 0 is the BIOS timer) is
// refused by leaving the driver closed, as with port 0.
void ComOpen(std::int16_t port, std::int16_t& irq, std::int16_t dataBits, std::int16_t parity,
             std::int16_t stopBits, std::uint32_t rate, std::int16_t handshake,
             std::int16_t fossil);
// Restores everything the open changed. A second call, or a call without an
// open port, does nothing. isOpen stays as it was.
void ComClose();
// True while ComReceiveInterrupt is on the interrupt vector (between a
// direct-mode ComOpen of a port and its ComClose), so that a fatal stop can
// still close the port.
bool ComIsInstalled();

// 115200 / rate, cut to 16 bits (rate 1 gives 0xC200); 0 for rate 0 and for
// rates above 115200.
std::uint16_t ComBaudDivisor(std::uint32_t rate);
// Vector of interrupt line 0-15; 0 for any other line (no such line).
std::uint8_t ComIrqVector(std::uint16_t line);

// ---- Reception (direct mode: the interrupt handler and the ring) ------------------

// The received-data interrupt handler that ComOpen puts on the vector.
void ComReceiveInterrupt();
// Throws away everything received so far and lets a held-off peer go again.
void ComFlushInput();
// 1 when a character waits, else 0; always 0 while the carrier is absent in
// carrier mode 2, which also signals the user event.
std::uint16_t ComCharReady();
// The next character 0-255; 0 at once in direct mode when none waits (ask
// ComCharReady first). FOSSIL mode waits for one.
std::uint16_t ComReadChar();
// Characters that arrived while the input ring was full and were dropped,
// since the last ComOpen. The handler counts them: read the count with
// interrupts off or once the port is closed, so that no count can change
// halfway through the read.
std::uint32_t ComDroppedCount();

// ---- Sending and line control -----------------------------------------------------

// Sends the low byte of `c`. 1 = sent (or driver not open), 0 = given up on
// carrier loss with nothing sent.
std::uint16_t ComWriteChar(std::uint16_t c);
void ComWriteString(const std::uint8_t* bytes, std::uint16_t length);
inline void ComWriteString(core::TextView text) { ComWriteString(text.bytes, text.length); }
void ComSetCarrierMode(std::int16_t mode);
// 0 = carrier present (or driver not open); 1 (direct) or 0x80 (FOSSIL) =
// carrier absent.
std::uint16_t ComCarrierLost();
void ComSetDtr(std::int16_t on);
void ComSetRts(std::int16_t on);  // no FOSSIL counterpart: nothing in FOSSIL mode
void ComSetBreak(std::int16_t on);
// The modem status register 0-255 (direct mode); 0 in FOSSIL mode.
std::uint16_t ComModemStatus();
// The driver's one-line identification text.
core::TextView ComVersionText();
