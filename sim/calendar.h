// Calendar arithmetic for the simulated world: proleptic Gregorian dates as
// days since 1970-01-01, the Modified Julian Date, the US daylight-saving
// rules (as the ACTS code reports them and as a US PC clock follows them),
// and the UTC time stamps of world files.
//
// All times here are UTC or a "local epoch" count: seconds or nanoseconds
// since 1970-01-01 00:00 of whichever clock is meant, leap seconds not
// counted (like Unix time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// MJD 0 is 1858-11-17; 1970-01-01 is MJD 40587.
constexpr std::int64_t kMjdOfUnixEpoch = 40587;

// Division and remainder that round toward minus infinity, so that times
// before 1970 still split into a day and a non-negative time of day.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
// 0 = Sunday ... 6 = Saturday.
int WeekdayFromDays(std::int64_t days);
// Day of the month of the n-th Sunday (n >= 1) of a month.
int NthSunday(int year, int month, int n);

// The ACTS daylight-saving code for a UTC day, under the current US rule
// (daylight time from 02:00 local on the second Sunday of March to 02:00
// local on the first Sunday of November).
//
// Outside the two months of change the code is 00 (standard time,
// November to February) or 50 (daylight time, April to October). In the
// month of a change it counts down once a day at 00:00 UTC and reads the
// days left until the change, plus one, so the day of the change itself
// reads 51 or 01 (the change comes at 02:00 local time that day):
//   March:    50 + (days until the change) + 1, then 50 after the change day.
//             2024 (change on the 10th): 1st -> 60, 9th -> 52, 10th -> 51,
//             11th -> 50.
//   November: (days until the change) + 1, then 00 after the change day.
//             2024 (change on the 3rd): 1st -> 03, 2nd -> 02, 3rd -> 01,
//             4th -> 00; 2020 (change on the 1st): 1st -> 01, then 00.
int UsDstCode(std::int64_t utc_days);

// Whether US daylight time is in effect at a moment given as local standard
// time (seconds since the local epoch). Daylight time starts at 02:00
// standard time on the second Sunday of March and ends at 02:00 daylight
// time, which is 01:00 standard time, on the first Sunday of November.
bool UsDaylightAt(std::int64_t local_standard_s);

// "YYYY-MM-DDTHH:MM:SS[.f...]Z" (up to nine fraction digits) to nanoseconds
// since the Unix epoch. False for any other form or a field out of range.
bool ParseUtcTimestamp(std::string_view text, std::int64_t& unix_ns);
// The same form with three fraction digits.
std::string FormatUtcTimestamp(std::int64_t unix_ns);

}  // namespace sim
