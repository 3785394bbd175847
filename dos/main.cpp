// The C++ entry of MODEMCLK.COM, called by the start-up in start.S once the
// stack, the zeroed data and the FPU are ready.
#include "app/driver.h"
#include "dos/dos.h"
#include "platform/platform.h"

extern "C" [[noreturn, gnu::externally_visible]] void DosMain() {
  dos::SaveCommandTail();
  app::ModemClockMain();
}
