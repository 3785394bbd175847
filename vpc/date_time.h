// The virtual PC's local date and time as the DOS clock shows it: its text
// form, and the conversions to and from nanoseconds that the clock services
// and the host's settings use. The day arithmetic itself is the one the
// program uses too (platform/civil_date.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/civil_date.h"
#include "vpc/scheduler.h"

namespace vpc {

constexpr Nanos kDay = core::kSecondsPerDay * kSecond;
constexpr Nanos kHundredth = 10 * kMillisecond;

// A local date and time as the DOS clock keeps it.
struct DateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
std::string FormatDateTime(const DateTime& t);  // YYYY-MM-DDTHH:MM:SS.hh
// Parses YYYY-MM-DDTHH:MM:SS[.hh]; false on any other form or a value out of
// range (the year must be one DOS can hold, 1980-2099).
bool ParseDateTime(const std::string& text, DateTime& out);
// A wall-clock reading as nanoseconds since 1970-01-01 00:00 on that same
// clock (no zone applied), and back; hundredths are truncated.
std::int64_t NanosFromDateTime(const DateTime& t);
DateTime DateTimeFromNanos(std::int64_t ns);
// The time of day of a wall-clock reading in nanoseconds (also before 1970).
inline Nanos TimeOfDay(Nanos ns) { return ((ns % kDay) + kDay) % kDay; }

}  // namespace vpc
