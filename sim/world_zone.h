// The world PC's zone as a world file writes it ("+HH:MM", "-HH:MM"), and
// the arithmetic between UTC and the PC's local clock (declared with the
// world, world_config.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The furthest a zone lies from UTC.
constexpr int kZoneMax_min = 14 * 60;

// "+HH:MM" or "-HH:MM" to seconds east of UTC; false for anything else.
bool ParseZone(std::string_view text, std::int32_t& offset_s);
std::string FormatZone(std::int32_t offset_s);

}  // namespace sim
