// The narrow seam between the program and the machine it runs on.
//
// Every DOS, BIOS and PC service the program uses is one function here. The
// core (app/, serial/, delay/) reaches hardware and DOS only through this
// header. Two machines implement it: the virtual PC on the host (vpc/) and
// real DOS (dos/). Nothing in this header is host-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/civil_date.h"
#include "platform/core.h"

namespace platform {

// ---- Processor and I/O ports ------------------------------------------------

std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// The processor's interrupt flag (CLI / STI).
void DisableInterrupts();
void EnableInterrupts();

// ---- Interrupt vectors (DOS INT 21h functions 35h and 25h) -------------------

// A real-mode segment:offset address, as a vector holds it.
struct FarAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};
inline bool operator==(FarAddress a, FarAddress b) {
  return a.segment == b.segment && a.offset == b.offset;
}

// The segment the program's code is known by: a fatal stop prints it as the
// segment part of its address, and the virtual PC places the program's
// interrupt handlers in it.
constexpr std::uint16_t kProgramCodeSegment = 0x1A5C;

// A hardware interrupt handler of the program. It runs with processor
// interrupts disabled and returns with the equivalent of IRET.
using InterruptHandler = void (*)();

FarAddress GetInterruptVector(std::uint8_t vector);
void SetInterruptVector(std::uint8_t vector, FarAddress address);
// The address under which `handler` can be put on a vector.
FarAddress AddressOfHandler(InterruptHandler handler);

// ---- FOSSIL driver (INT 14h) -------------------------------------------------

// The registers the FOSSIL functions used here take and give: AH = function,
// AL = argument, BX, DX = port. On return AX holds the result.
struct Int14Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t dx = 0;
};
void CallInt14(Int14Registers& regs);

// ---- BIOS time of day (INT 1Ah function 0) -----------------------------------

// Timer ticks since midnight, 0 to 1,573,039.
std::uint32_t BiosTickCount();
constexpr std::uint32_t kTicksPerDay = 1573040;
// DOS keeps the time of day in hundredths of a second.
constexpr std::uint32_t kHundredthsPerDay = 100 * core::kSecondsPerDay;

// ---- DOS date and time (INT 21h functions 2Ah-2Dh) ---------------------------

// The years DOS keeps a date in; it refuses to set any other.
constexpr std::uint16_t kDosFirstYear = 1980;
constexpr std::uint16_t kDosLastYear = 2099;

struct DosDate {
  std::uint16_t year = kDosFirstYear;  // kDosFirstYear-kDosLastYear
  std::uint8_t month = 1;     // 1-12
  std::uint8_t day = 1;       // 1-31
  std::uint8_t weekday = 0;   // 0 = Sunday .. 6 = Saturday, as DOS gives it
};
struct DosTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t hundredths = 0;
};

// The hundredths since midnight a time of day stands for.
constexpr std::uint32_t HundredthsSinceMidnight(const DosTime& t) {
  return ((static_cast<std::uint32_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

DosDate GetDosDate();
DosTime GetDosTime();
// Both return false when DOS refuses the value; the clock is then unchanged.
// `behindUtcS` says how far the local time given lies behind UTC, in
// seconds (west positive, the daylight hour taken off when it applies).
// DOS keeps local time alone and has no use for it; a machine that keeps
// its own clock in UTC turns the time back into UTC by it, even in the hour
// that comes twice when daylight saving ends.
bool SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);
bool SetDosTime(const DosTime& time, std::int32_t behindUtcS);

// ---- Files (INT 21h) ---------------------------------------------------------

// DOS error codes that opening a file can give.
namespace dos_error {
constexpr std::uint16_t kNone = 0x00;
constexpr std::uint16_t kFileNotFound = 0x02;
constexpr std::uint16_t kPathNotFound = 0x03;
constexpr std::uint16_t kTooManyOpenFiles = 0x04;
constexpr std::uint16_t kAccessDenied = 0x05;
constexpr std::uint16_t kSharingViolation = 0x20;
constexpr std::uint16_t kLockViolation = 0x21;
}  // namespace dos_error

// Directory search (find first) in the current directory with normal
// attributes: directories, hidden and system files are not found.
bool FindFile(const char* dos_name);
// Opens for reading. Returns a DOS error code, 0 on success.
std::uint16_t OpenFile(const char* dos_name, std::uint16_t& handle);
// Reads up to `count` bytes; returns how many were read, 0 at end of file.
std::uint16_t ReadFile(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count);
void CloseFile(std::uint16_t handle);

// ---- Console and keyboard ----------------------------------------------------

// Writes bytes to standard output unchanged (line ends are the caller's).
void ConsoleWrite(const std::uint8_t* bytes, std::size_t length);
// Clears the screen and puts the cursor top left (nothing when the output is
// not a screen).
void ClearScreen();
// True when the handle is not the console device.
bool IsStdinRedirected();
bool IsStdoutRedirected();
// Drops pending keystrokes.
void FlushKeyboard();
// Waits for one key press, without echo.
void WaitKey();

// ---- Waiting -----------------------------------------------------------------

// A wait's promise, given after a look at what it waits for found nothing:
// nothing it polls will change before the BIOS tick count has moved on
// `ticks` more times, except through an interrupt or a change a device
// makes (line and modem status, a received character). kNoTickLimit: only
// an interrupt or a device can end the wait. The machine may let time pass
// up to the first of these; on DOS the time slice is given back, so a
// multitasker or an emulator is not kept busy. It may also return at once:
// the wait looks again either way. Only a wait that looks again after
// every call may give it.
constexpr std::uint32_t kNoTickLimit = 0xFFFFFFFFu;
void IdleHint(std::uint32_t ticks);

// ---- Program -----------------------------------------------------------------

// The raw command tail as DOS keeps it: `length` bytes of text, then a
// carriage return. `bytes` receives up to 127 bytes (text and CR).
struct CommandTail {
  std::uint8_t length = 0;
  std::uint8_t bytes[127] = {};
};
void GetCommandTail(CommandTail& tail);

// Ends the program with an exit status. Never returns.
[[noreturn]] void ProgramEnd(std::uint8_t status);

// The environment's user-event hook. Marks the event pending when the
// application has armed it; does nothing otherwise. Returns at once.
void SignalUserEvent();

}  // namespace platform
