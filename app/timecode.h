// The time code: accepting an ACTS time-code line, and setting the clock
// from the UTC date and time it carries.
//
// A time-code line is exactly 50 characters with the on-time marker "*" in
// the last column, laid out as the service sends it (columns from 1):
//
//   1-5 MJD, 7-14 UTC date yy-mm-dd, 16-23 UTC time hh:mm:ss,
//   25-26 daylight-saving code, 28 leap-second notice, 30-32 DUT1 (+.1),
//   34-38 advance in ms (045.0), 40-48 "UTC(NIST)", 50 the marker;
//   every other column a blank.
//
// On a noisy line a text of the right length can still be corrupt, and a
// corrupt line would set a wrong clock, so every column is checked, and the
// date, the time and the MJD must agree with one another.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

constexpr std::uint16_t kTimeCodeLength = 50;
// The daylight-saving code counts down once a day at 00:00 UTC in the month
// of a change: 50 daylight time, 0 standard time; 99..52 the days before the
// change to daylight time, which happens at 02:00 local standard time on the
// day the code reads 51; 49..2 the days before the change back, which happens
// at 02:00 local daylight time (01:00 standard) on the day it reads 1.
constexpr std::int16_t kDaylightCode = 50;
constexpr std::int16_t kToDaylightTodayCode = 51;
constexpr std::int16_t kToStandardTodayCode = 1;

// An intact line read once into whole numbers.
struct TimeCode {
  std::int32_t mjd;      // the UTC date as its Modified Julian Day
  std::int32_t second;   // the UTC time as the second of that day, 0-86399
  std::int16_t dstCode;  // the daylight-saving code as sent, 0-99
};

// True for an intact time-code line: 50 characters ending in "*", every
// column as the service writes it, a real date of 1980-2079 and a real time
// of day, and an MJD naming that same date; the line read into `out`.
// Prints nothing.
bool ReadTimeCode(core::TextView text, TimeCode& out);

// True when `next` names a moment `elapsedSeconds` (as the PC's own clock
// measured it between the two markers' arrivals, within a quarter second)
// after `previous`: lines that agree with each other and with the time that
// passed between them.
bool AgreeInTime(const TimeCode& previous, const TimeCode& next, float elapsedSeconds);

// Shows the line the clock is set from: a heading, an empty line, the line
// as received, an empty line.
void ShowTimeCode(core::TextView line);

// Whether local time is daylight time, from the daylight-saving code and the
// local standard time in seconds from the start of the line's UTC day
// (UTC minus the offset; below zero on the day before).
bool DaylightHourApplies(std::int16_t dstCode, std::int32_t standardSeconds);

// Works out local time and date from the line's UTC, local standard time's
// distance behind UTC (`offsetSeconds`, 0-86399, written `offsetText` in the
// settings) and, unless `useDstCode` is 0, the line's daylight-saving code;
// sets the DOS time and then the DOS date, and prints the report. Stops the
// program with "Illegal function call" on a date outside the calendar
// (1753-2078) or one DOS cannot keep (1980-2099); every one of these is
// found before the clock is touched, so a stop never leaves the new time
// with the old date. Should the clock pass midnight between the time and
// the date being set, the date set is the one that has begun.
void SetClockFromTimeCode(const TimeCode& code, std::int16_t useDstCode, std::int32_t offsetSeconds,
                          core::TextView offsetText);

}  // namespace app
