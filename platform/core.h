// The one project assert.
//
// Everything here compiles freestanding (16-bit real mode included), so the
// core may use it anywhere.
#pragma once

namespace core {
// Ends the program on a broken internal invariant (a programmer error, never
// a user error). Defined once, by the program (app/driver.cpp), so that both
// machines end the same way: the fatal stop "Internal error", the port
// closed, the source line as the address. Never returns.
[[noreturn]] void AssertFailed(const char* file, int line);
}  // namespace core

#define CORE_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::core::AssertFailed(__FILE__, __LINE__))
