// The program's only access to the PC's date and time.
//
// The time of day as a text for the report and as seconds since midnight
// for the readers' time limits, and setting the DOS time and date from
// fields. Everything goes straight to DOS; nothing is cached.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

using DateText = core::Text<10>;  // mm-dd-yyyy
using TimeText = core::Text<8>;   // hh:mm:ss

// A date as the date texts write it: mm-dd-yyyy.
DateText MakeDateText(std::int32_t month, std::int32_t day, std::int32_t year);
// A time of day as the time texts write it: hh:mm:ss.
TimeText MakeTimeText(std::int32_t hour, std::int32_t minute, std::int32_t second);
// The time of day taken to the nearest second, hh:mm:ss. The date is not
// advanced when rounding carries past midnight (23:59:59.50 reads 00:00:00).
TimeText CurrentTimeText();
// Seconds since midnight with hundredths, 0 to 86399.99.
float SecondsSinceMidnight();
// The seconds from one SecondsSinceMidnight reading to a later one, counted
// across midnight (for spans under a day).
float SecondsBetween(float earlier, float later);

// Set the DOS date and the DOS time of day (hundredths 0). False when DOS
// refuses the value (a year outside 1980-2099, a day the month does not
// have, an hour above 23); the clock is then unchanged. `behindUtcS` is how
// far the time set lies behind UTC (platform::SetDosTime).
bool TrySetSystemDate(std::int32_t year, std::int32_t month, std::int32_t day);
bool TrySetSystemTime(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t behindUtcS);

// Appends `value` (0-99) as two decimal digits.
template <std::uint16_t N>
bool AppendTwoDigits(core::Text<N>& text, std::int32_t value) {
  if (value < 0 || value > 99) return false;
  return text.Append(static_cast<std::uint8_t>('0' + value / 10)) &&
         text.Append(static_cast<std::uint8_t>('0' + value % 10));
}

}  // namespace app
