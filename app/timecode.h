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

struct TimeCode {
  core::Text<kTimeCodeLength> line;  // as received, "*" in its last column
  core::Text<8> utcDate;             // yy-mm-dd, as it stands in the line
  core::Text<8> utcTime;             // hh:mm:ss, as it stands in the line
  std::int16_t dstCode;              // 0 unless the daylight-saving code is used
};

// True for an intact time-code line: 50 characters ending in "*", every
// column as the service writes it, a real date of 1980-2079 and a real time
// of day, and an MJD naming that same date. An accepted line is shown on the
// console (a heading, an empty line, the line, an empty line) and taken apart
// into `out`. Nothing is printed for a refused text. With `useDstCode` 0 the
// daylight-saving code is 0.
bool AcceptTimeCode(core::TextView text, std::int16_t useDstCode, TimeCode& out);

// The moment an intact line names, as its MJD and second of the UTC day.
struct TimeCodeMoment {
  std::int32_t mjd;
  std::int32_t second;
};
// True for an intact line (the test of AcceptTimeCode, printing nothing),
// with the moment it names in `out`.
bool ReadTimeCodeMoment(core::TextView text, TimeCodeMoment& out);
// True when `next` names a moment `elapsedSeconds` (as the PC's own clock
// measured it between the two markers' arrivals, within a quarter second)
// after `previous`: lines that agree with each other and with the time that
// passed between them.
bool AgreeInTime(const TimeCodeMoment& previous, const TimeCodeMoment& next, float elapsedSeconds);

// Whether local time is daylight time, from the daylight-saving code and the
// local standard time in seconds from the start of the line's UTC day
// (UTC minus the offset; below zero on the day before).
bool DaylightHourApplies(std::int16_t dstCode, std::int32_t standardSeconds);

// Works out local time and date from UTC, the configured offset behind UTC
// and the daylight-saving code, sets the DOS time and then the DOS date, and
// prints the report. Stops the program with "Illegal function call" on a
// field, offset or date that cannot be converted or set; every one of these
// is found before the clock is touched, so a stop never leaves the new time
// with the old date. Should the clock pass midnight between the time and the
// date being set, the date set is the one that has begun.
void SetClockFromTimeCode(core::TextView utcTime, core::TextView utcDate,
                          core::TextView utcOffset, std::int16_t dstCode);

// What the last clock setting applied, in seconds behind UTC: the
// configured offset less the daylight hour when it added one. Assigned
// before the clock is touched; the host reads it to turn the new clock back
// into UTC with the reading the program chose (the repeated hour when
// daylight saving ends has two).
extern std::int32_t appliedBehindUtcSeconds;

}  // namespace app
