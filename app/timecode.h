// The time code: accepting an ACTS time-code line, and setting the clock
// from the UTC date and time it carries.
//
// A time-code line is exactly 50 characters with the on-time marker "*" in
// the last column. Columns (from 1): 7-14 the UTC date yy-mm-dd, 16-23 the
// UTC time hh:mm:ss, 25-26 the daylight-saving code. Nothing else of the
// line is used.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

constexpr std::uint16_t kTimeCodeLength = 50;
// Daylight-saving codes from this value on add one hour to standard time.
constexpr std::int16_t kDaylightThreshold = 50;

struct TimeCode {
  core::Text<kTimeCodeLength> line;  // as received, "*" in its last column
  core::Text<8> utcDate;             // yy-mm-dd, as it stands in the line
  core::Text<8> utcTime;             // hh:mm:ss, as it stands in the line
  std::int16_t dstCode;              // 0 unless the daylight-saving code is used
};

// True for a complete time-code line; it is then shown on the console (a
// heading, an empty line, the line, an empty line) and taken apart into
// `out`. Nothing is printed for a refused text. The date and time fields are
// not checked here. With `useDstCode` 0 the daylight-saving code is 0.
bool AcceptTimeCode(core::TextView text, std::int16_t useDstCode, TimeCode& out);

// Works out local time and date from UTC, the configured offset behind UTC
// and the daylight-saving code, sets the DOS time and then the DOS date, and
// prints the report. Stops the program with "Illegal function call" on a
// field, offset or date that cannot be converted or set.
void SetClockFromTimeCode(core::TextView utcTime, core::TextView utcDate,
                          core::TextView utcOffset, std::int16_t dstCode);

}  // namespace app
