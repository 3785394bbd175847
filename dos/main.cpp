// The C++ entry of MODEMCLK.COM, called by the start-up in start.S once the
// stack, the zeroed data and the FPU are ready.
#include <cstdint>

#include "app/driver.h"
#include "dos/dos.h"
#include "platform/platform.h"

extern "C" void dos_ignore_break();

extern "C" [[noreturn, gnu::externally_visible]] void DosMain() {
  dos::SaveCommandTail();
  // INT 23h, the Ctrl-C handler (see start.S).
  std::uint16_t segment;
  asm("mov %%cs, %0" : "=r"(segment));
  platform::SetInterruptVector(
      0x23, platform::FarAddress{segment, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&dos_ignore_break))});
  app::ModemClockMain();
}
