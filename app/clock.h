// The program's only access to the PC's date and time.
//
// Today's date and the time of day as texts, the time of day as seconds
// since midnight for the readers' time limits, and setting the DOS time and
// date from texts. Everything goes straight to DOS; nothing is cached. The
// setters stop the program with "Illegal function call" on a text they
// cannot read or a value DOS refuses; their Try forms answer false instead.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

using DateText = core::Text<10>;  // mm-dd-yyyy
using TimeText = core::Text<8>;   // hh:mm:ss

// Today's date, mm-dd-yyyy.
DateText CurrentDateText();
// A date as the date texts write it: mm-dd-yyyy.
DateText MakeDateText(std::int32_t month, std::int32_t day, std::int32_t year);
// The time of day taken to the nearest second, hh:mm:ss. The date is not
// advanced when rounding carries past midnight (23:59:59.50 reads 00:00:00).
TimeText CurrentTimeText();
// The same, into a text the caller holds.
void CurrentDateText(DateText& out);
void CurrentTimeText(TimeText& out);
// Seconds since midnight with hundredths, 0 to 86399.99.
float SecondsSinceMidnight();

// The years DOS keeps a date in; it refuses to set any other.
constexpr std::int32_t kDosFirstYear = 1980;
constexpr std::int32_t kDosLastYear = 2099;

// Sets the DOS date from mm-dd-yy or mm-dd-yyyy ("-" or "/"); a two-digit
// year means 1900-1999. The date is unchanged when false.
bool TrySetSystemDate(core::TextView text);
void SetSystemDate(core::TextView text);
// Sets the DOS time from h[h][:m[m][:s[s]]] (":" or "."); what follows the
// second is ignored. The time is unchanged when false.
bool TrySetSystemTime(core::TextView text);
void SetSystemTime(core::TextView text);

// Appends `value` (0-99) as two decimal digits.
template <std::uint16_t N>
bool AppendTwoDigits(core::Text<N>& text, std::int32_t value) {
  if (value < 0 || value > 99) return false;
  return text.Append(static_cast<std::uint8_t>('0' + value / 10)) &&
         text.Append(static_cast<std::uint8_t>('0' + value % 10));
}

}  // namespace app
