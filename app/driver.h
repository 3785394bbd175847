// The program's run from start to end, and its fatal stop.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

// The program: banner, settings, weekday gate, modem dialogue, clock setting,
// hang-up and exit pause. Ends through the platform's program end.
[[noreturn]] void ModemClockMain();

// Ends the program on an error that no step handles: an empty line, then
// "<error> in module MODEMCLK at address SSSS:OOOO", the key prompt when
// neither standard input nor output is redirected, and exit status 255. If
// the serial port is open, it is closed first so the program never ends with
// its interrupt handler installed.
//
// `where` identifies the failing step; it is printed as the offset part of
// the address. Each step keeps the address it has always had, so that a
// stop reads the same from one version to the next: driver 0x01xx, config
// 0x02xx, time code 0x05xx.
[[noreturn]] void FatalStop(const char* error_text, std::uint16_t where);

// Error texts that reach FatalStop.
namespace error_text {
constexpr const char* kInputPastEnd = "Input past end of file";
constexpr const char* kOverflow = "Overflow";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kPathFileAccess = "Path/File access error";
constexpr const char* kTooManyFiles = "Too many files";
constexpr const char* kFileNotFound = "File not found";
constexpr const char* kIllegalFunctionCall = "Illegal function call";
constexpr const char* kOutOfStringSpace = "Out of string space";
}  // namespace error_text

// Weekday gate: true when a character of `tail` reads as the digit of
// `weekday` (1 = Sunday .. 7 = Saturday).
bool IsCallDay(core::TextView tail, std::int16_t weekday);

// Resets the program's static records to their load-time state (all zero).
// A real program image starts that way; the host calls this before each run
// it starts in the same process.
void ResetProgramState();

}  // namespace app
