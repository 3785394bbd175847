// Calendar values: the one representation of a date and a time of day on
// which the program does all its date and time arithmetic.
//
// Pure computation: this module never reads or sets the system clock. It
// turns date and time texts into values and takes values apart. Every
// operation either gives its result or refuses; the plain operations stop
// the program with "Illegal function call" on a refusal, and each has a
// Try form that answers false instead.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

// A date and a time of day in one double. The whole part counts days from
// 30 December 1899 (day 0; day 2 is 1 January 1900; earlier days are
// negative). The fraction is the part of the day that has passed (0.25 is
// 06:00:00); for a negative value the time of day is that of its magnitude,
// so -1.25 is 29 December 1899, 06:00:00. A time alone has whole part 0, a
// date alone no fraction. Valid from 1 January 1753 to 31 December 2078.
using CalendarValue = double;

constexpr std::int32_t kFirstDayNumber = -53688;  // 1 January 1753
constexpr std::int32_t kLastDayNumber = 65380;    // 31 December 2078
constexpr std::int16_t kFirstYear = 1753;
constexpr std::int16_t kLastYear = 2078;

// A value taken apart. `weekday` (1 = Sunday .. 7 = Saturday) is filled only
// when a value is taken apart.
struct CalendarFields {
  std::int16_t year;
  std::int16_t month;
  std::int16_t day;
  std::int16_t hour;
  std::int16_t minute;
  std::int16_t second;
  std::int16_t weekday;
};

// Days from 30 December 1899 of a Gregorian date (no range check).
std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day);

// Reads a date text (month, day, year joined by "-" or "/") or a time text
// (hh:mm[:ss], optionally followed by a blank and AM or PM; or an hour
// alone with AM or PM) into fields. A date gives the time 00:00:00, a time
// the date 30 December 1899. False on any text it refuses.
bool ParseCalendarText(core::TextView text, CalendarFields& fields);

// Fields (weekday ignored) to a value; false outside the calendar's range.
bool TryValueFromFields(const CalendarFields& fields, CalendarValue& value);
CalendarValue ValueFromFields(const CalendarFields& fields);

// A value to fields, rounded to the nearest second first so that the date
// and the time always agree; false outside the calendar's range.
bool TryFieldsFromValue(CalendarValue value, CalendarFields& fields);
CalendarFields FieldsFromValue(CalendarValue value);

// The date of a date text, a whole number of days.
bool TryDateTextToValue(core::TextView text, CalendarValue& value);
CalendarValue DateTextToValue(core::TextView text);
// The time of day of a time text, from 0 to below 1.
bool TryTimeTextToValue(core::TextView text, CalendarValue& value);
CalendarValue TimeTextToValue(core::TextView text);

// One field of a value; each stops the program on a value out of range.
std::int32_t DayOf(CalendarValue value);
std::int32_t MonthOf(CalendarValue value);
std::int32_t YearOf(CalendarValue value);
std::int32_t WeekdayOf(CalendarValue value);
std::int32_t HourOf(CalendarValue value);
std::int32_t MinuteOf(CalendarValue value);
std::int32_t SecondOf(CalendarValue value);

}  // namespace app
