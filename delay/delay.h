// Tick delays: busy waits counted in BIOS timer ticks, used between modem
// steps and for the pause before the program ends.
//
// A tick is one BIOS timer interrupt, about 54.9 ms (18.2 a second). A
// "second" here is exactly 18 ticks, about 0.989 s. A wait of n ticks starts
// at an arbitrary point within a tick, so it lasts between n - 1 and n tick
// periods. The tick count returns to 0 at midnight; the waits count across
// that.
#pragma once

#include <cstdint>

// Waits `count` ticks (up to 65,535, about an hour); 0 returns at once
// without reading the clock. A caller's signed count is taken by its bit
// pattern, so -1 waits 65,535 ticks.
void DelayTicks(std::uint16_t count);
// Waits 18 ticks for each of `count` seconds (up to 1,179,630 ticks, about
// 18 hours); 0 returns at once.
void DelaySeconds(std::uint16_t count);
