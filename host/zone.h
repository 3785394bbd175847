// Whether MODEMCLK.CFG's zone is the host's. The program keeps the PC's
// clock in local time by its settings (hours behind UTC, and the daylight
// hour from the time code); the host keeps UTC and reads local time through
// TZ. The host's clock is measured, and stepped, from the PC's only when
// both name the same zone: otherwise the offset is wrong by whole hours.
//
// A TZ that is not set or names no zone is what the C library then takes
// (UTC, or the system's zone when TZ is not set), and the lines say so.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Whether the settings' hours behind UTC, `behind_utc_s`, are TZ's standard
// offset: the time it keeps without a daylight hour, by its rules for the
// year from now. False with one line naming both, such as
// "MODEMCLK.CFG says 05:00:00 behind UTC, TZ America/Los_Angeles is
// 08:00:00 behind".
bool SettingsZoneAgrees(std::int32_t behind_utc_s, std::string& message);

// Whether the offset the program applied when it set the PC's clock,
// `applied_behind_utc_s` (the settings' `behind_utc_s` less the daylight
// hour when it added one), is TZ's offset from UTC at `utc_ns`. False with
// one line naming both.
bool AppliedOffsetAgrees(std::int32_t behind_utc_s, std::int32_t applied_behind_utc_s, std::int64_t utc_ns,
                         std::string& message);

// An offset as "05:00:00 behind" or "01:00:00 ahead" (of UTC).
std::string OffsetText(std::int32_t behind_utc_s);

}  // namespace host
