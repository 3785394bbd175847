// The calendar: day numbers, and reading date and time texts.
//
// Pure computation in whole numbers: this module never reads or sets the
// system clock. A date is a day number, a time of day a count of seconds
// since midnight; every operation either gives its result or refuses by
// answering false.
#pragma once

#include <cstdint>

#include "platform/civil_date.h"
#include "platform/text.h"

namespace app {

// A day number counts days from 30 December 1899 (day 0; day 2
// is 1 January 1900; earlier days are negative), Gregorian throughout. The
// program's calendar runs from 1 January 1753 to 31 December 2078: dates
// read from texts and dates worked out from them must lie in it.
constexpr std::int32_t kFirstDayNumber = -53688;  // 1 January 1753
constexpr std::int32_t kLastDayNumber = 65380;    // 31 December 2078
constexpr std::int16_t kFirstYear = 1753;
constexpr std::int16_t kLastYear = 2078;

// A date and a time of day as fields.
struct CalendarFields {
  std::int16_t year;
  std::int16_t month;
  std::int16_t day;
  std::int16_t hour;
  std::int16_t minute;
  std::int16_t second;
};

// The day number of a Gregorian date (no range check).
std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day);
// The date of a day number (any, not only those of the range).
void DateOfDayNumber(std::int32_t dayNumber, std::int32_t& year, std::int32_t& month, std::int32_t& day);

// Reads a date text (month, day, year joined by "-" or "/"; a two-digit
// year is 19yy) or a time text (hh:mm[:ss], optionally followed by a blank
// and AM or PM; or an hour alone with AM or PM) into fields, a date in the
// calendar's range. A date gives the time 00:00:00, a time the date
// 30 December 1899. False on any text it refuses.
bool ParseCalendarText(core::TextView text, CalendarFields& fields);

// The time of day a text names, in seconds since midnight (0-86399): a
// time text's own, midnight for a date text. False on a text that is
// neither.
bool TryTimeOfDayText(core::TextView text, std::int32_t& seconds);

}  // namespace app
