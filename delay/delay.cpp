// Tick delays on the BIOS time-of-day count.
//
// The count is read only through the platform's BIOS tick service, which
// gives both words from one call, so a reading is never torn across a tick.
// On DOS that service also takes the BIOS's "midnight passed" flag on which
// DOS advances its date; leaving the flag for DOS is the platform layer's
// concern, not the waits'.
#include "delay/delay.h"

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr std::uint32_t kTicksPerSecond = 18;
// The longest wait must stay below a day, or a second midnight could fall
// inside it and the elapsed count would come out short.
static_assert(static_cast<std::uint32_t>(0xFFFF) * kTicksPerSecond < platform::kTicksPerDay);

void WaitTicks(std::uint32_t ticks) {
  if (ticks == 0) return;
  const std::uint32_t start = platform::BiosTickCount();
  for (;;) {
    const std::uint32_t now = platform::BiosTickCount();
    const std::uint32_t elapsed = now >= start ? now - start : now + platform::kTicksPerDay - start;
    if (elapsed >= ticks) return;
    // The count is all this wait looks at.
    platform::IdleHint(ticks - elapsed);
  }
}

}  // namespace

void DelayTicks(std::uint16_t count) { WaitTicks(count); }

void DelaySeconds(std::uint16_t count) { WaitTicks(static_cast<std::uint32_t>(count) * kTicksPerSecond); }
