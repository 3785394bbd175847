// Zone texts and the PC's local clock against UTC (see world_zone.h).
#include "sim/world_zone.h"

#include <cmath>
#include <cstdio>

#include "sim/calendar.h"
#include "sim/world_config.h"

namespace sim {

// The size is tested first, so the indexes below stay inside the text. offset_s is written only
// once the whole text has passed; on false it keeps its old value.
bool ParseZone(std::string_view text, std::int32_t& offset_s) {
  // "+HH:MM" or "-HH:MM".
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return false;
  for (std::size_t i : {1u, 2u, 4u, 5u})
    if (text[i] < '0' || text[i] > '9') return false;
  const int hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
  // Minutes need their own limit: "+13:60" adds up to 840, which the total alone would let
  // through.
  if (minutes > 59 || hours * 60 + minutes > kZoneMax_min) return false;
  offset_s = (text[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

// The sign comes from the whole offset, as the hours can lose it: -1800 has 0 hours and gives
// "-00:30".
std::string FormatZone(std::int32_t offset_s) {
  const std::int32_t magnitude = offset_s < 0 ? -offset_s : offset_s;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_s < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  return buf;
}

// Daylight time is judged on standard time before the PC's error is added, so a wrong clock does
// not move the changeover.
std::int64_t PcLocalNanos(const WorldConfig& world, std::int64_t utc_unix_ns) {
  const std::int64_t standard_ns = utc_unix_ns + std::int64_t{world.pc.zone_offset_s} * kNanosPerSecond;
  const bool daylight = world.pc.us_dst && UsDaylightAt(FloorDiv(standard_ns, kNanosPerSecond));
  return standard_ns + (daylight ? 3600 * kNanosPerSecond : 0) +
         std::llround(world.pc.error_s * static_cast<double>(kNanosPerSecond));
}

// Undoes PcLocalNanos, error first. Daylight is tried before standard, so a reading that fits both
// gives the earlier UTC time.
std::int64_t UtcFromPcLocal(const WorldConfig& world, std::int64_t local_ns) {
  const std::int64_t zone_ns = std::int64_t{world.pc.zone_offset_s} * kNanosPerSecond;
  const std::int64_t wall_ns = local_ns - std::llround(world.pc.error_s * static_cast<double>(kNanosPerSecond));
  if (world.pc.us_dst) {
    const std::int64_t standard_if_daylight = wall_ns - 3600 * kNanosPerSecond;
    if (UsDaylightAt(FloorDiv(standard_if_daylight, kNanosPerSecond))) return standard_if_daylight - zone_ns;
  }
  return wall_ns - zone_ns;
}

}  // namespace sim
