// Time-code reading and clock setting (see timecode.h).
#include "app/timecode.h"

#include "app/calendar.h"
#include "app/clock.h"
#include "app/console.h"
#include "app/driver.h"
#include "platform/platform.h"

namespace app {

namespace {

// Locations reported by FatalStop for this module, by the step that fails.
constexpr std::uint16_t kWhereSetTime = 0x0507;
constexpr std::uint16_t kWhereUtcDate = 0x050A;
constexpr std::uint16_t kWhereLocalDate = 0x050C;
constexpr std::uint16_t kWhereSetDate = 0x050E;

// The MJD of day number 0, 30 December 1899 (MJD 0 is 17 November 1858).
constexpr std::int32_t kMjdOfDayZero = 15018;

[[noreturn]] void Refuse(std::uint16_t where) {
  FatalStop(error_text::kIllegalFunctionCall, where);
}

// Sets the date that goes with the time set a moment ago, `setSeconds` after
// midnight on `day`. The report lines printed in between can be held back
// (a slow or paused console), and if the clock has passed midnight meanwhile
// DOS has already moved its date on: the date set is then the next day. The
// clock is read again after the date is set, so that a midnight falling
// between that reading and the setting is caught too.
void SetDateOfNewTime(std::int32_t day, std::int32_t setSeconds) {
  // A reading more than a second before the time set means the clock went
  // round; a reading up to a hundredth or two low is only the clock's grain.
  const float kGrainSeconds = 1.0f;
  float before = SecondsSinceMidnight();
  std::int32_t dateDay = day + (before + kGrainSeconds < static_cast<float>(setSeconds) ? 1 : 0);
  for (int pass = 0; pass < 2; ++pass) {
    if (dateDay > kLastDayNumber) Refuse(kWhereSetDate);
    std::int32_t year = 0, month = 0, dayOfMonth = 0;
    DateOfDayNumber(dateDay, year, month, dayOfMonth);
    if (!TrySetSystemDate(year, month, dayOfMonth)) Refuse(kWhereSetDate);
    const float after = SecondsSinceMidnight();
    if (!(after + kGrainSeconds < before)) return;
    // Midnight came between the reading and the setting.
    dateDay = dateDay + 1;
    before = after;
  }
}

// The layout of an intact line: 9 a digit, ~ a sign, any other byte itself.
constexpr char kLayout[] = "99999 99-99-99 99:99:99 99 9 ~.9 999.9 UTC(NIST) *";
static_assert(sizeof kLayout - 1 == kTimeCodeLength, "one layout byte per column");

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool FitsLayout(core::TextView text) {
  for (std::uint16_t i = 0; i < kTimeCodeLength; ++i) {
    const std::uint8_t c = text.bytes[i];
    switch (kLayout[i]) {
      case '9':
        if (!IsDigit(c)) return false;
        break;
      case '~':
        if (c != '+' && c != '-') return false;
        break;
      default:
        if (c != static_cast<std::uint8_t>(kLayout[i])) return false;
    }
  }
  return true;
}

// The number written by the digits of columns first .. first+count-1
// (counted from 1, as the layout above).
std::int32_t DigitsAt(core::TextView text, std::uint16_t first, std::uint16_t count) {
  std::int32_t value = 0;
  for (std::uint16_t i = 0; i < count; ++i) value = value * 10 + (text.bytes[first - 1 + i] - '0');
  return value;
}

// The time code's two-digit year: the service began in the eighties, so
// 80-99 are 1980-1999 and 00-79 are 2000-2079.
std::int32_t TimeCodeYear(std::int32_t twoDigits) {
  return twoDigits >= 80 ? 1900 + twoDigits : 2000 + twoDigits;
}

}  // namespace

bool ReadTimeCode(core::TextView text, TimeCode& out) {
  if (text.length != kTimeCodeLength || text.bytes[kTimeCodeLength - 1] != '*' || !FitsLayout(text))
    return false;
  // Date, time and MJD must be real and agree.
  const std::int32_t year = TimeCodeYear(DigitsAt(text, 7, 2));
  const std::int32_t month = DigitsAt(text, 10, 2);
  const std::int32_t day = DigitsAt(text, 13, 2);
  if (month < 1 || month > 12 || day < 1 || day > core::DaysInMonth(year, month)) return false;
  const std::int32_t hour = DigitsAt(text, 16, 2), minute = DigitsAt(text, 19, 2),
                     second = DigitsAt(text, 22, 2);
  if (hour > 23 || minute > 59 || second > 59) return false;
  const std::int32_t mjd = DigitsAt(text, 1, 5);
  if (mjd != DayNumber(year, month, day) + kMjdOfDayZero) return false;
  out.mjd = mjd;
  out.second = (hour * 60 + minute) * 60 + second;
  out.dstCode = static_cast<std::int16_t>(DigitsAt(text, 25, 2));
  return true;
}

bool AgreeInTime(const TimeCode& previous, const TimeCode& next, float elapsedSeconds) {
  // Ten reads of at most 15 seconds each lie between any two lines.
  constexpr std::int32_t kLongestGap = 160;
  const std::int32_t days = next.mjd - previous.mjd;
  if (days < 0 || days > 1) return false;
  const std::int32_t gap = days * core::kSecondsPerDay + next.second - previous.second;
  if (gap < 1 || gap > kLongestGap) return false;
  const float off = elapsedSeconds - static_cast<float>(gap);
  return off > -0.25f && off < 0.25f;
}

void ShowTimeCode(core::TextView line) {
  PrintLine("From NIST Automated Computer Time Service (ACTS):");
  PrintLineEnd();
  // Only printable bytes fit the layout, but the line came from outside.
  PrintReceivedLine(line);
  PrintLineEnd();
}

bool DaylightHourApplies(std::int16_t dstCode, std::int32_t standardSeconds) {
  if (dstCode == kDaylightCode) return true;
  // Still daylight time until the change back, 02:00 daylight = 01:00 standard.
  if (dstCode > kToStandardTodayCode && dstCode < kDaylightCode) return true;
  if (dstCode == kToStandardTodayCode) return standardSeconds < core::kSecondsPerHour;
  // Daylight time from 02:00 standard on the day of the change on.
  if (dstCode == kToDaylightTodayCode) return standardSeconds >= 2 * core::kSecondsPerHour;
  // 0, the count-down to daylight time (52-99) and anything else.
  return false;
}

void SetClockFromTimeCode(const TimeCode& code, std::int16_t useDstCode, std::int32_t offsetSeconds,
                          core::TextView offsetText) {
  const TimeText systemTimeText = CurrentTimeText();

  // The UTC time and the offset each lie within one day and the daylight
  // hour is one hour, so one correction always brings the time into the day.
  const std::int32_t standardSeconds = code.second - offsetSeconds;
  const bool daylight = DaylightHourApplies(useDstCode != 0 ? code.dstCode : 0, standardSeconds);
  std::int32_t localSeconds = standardSeconds + (daylight ? core::kSecondsPerHour : 0);
  std::int32_t dayCarry = 0;
  if (localSeconds < 0) {
    localSeconds += core::kSecondsPerDay;
    dayCarry = -1;
  } else if (localSeconds >= core::kSecondsPerDay) {
    localSeconds -= core::kSecondsPerDay;
    dayCarry = 1;
  }

  // Everything that can refuse is settled before the clock is touched: a
  // stop between setting the time and setting the date would leave the new
  // time with the old date, a wrong clock. The line's years run to 2079,
  // one more than the calendar holds.
  const std::int32_t utcDay = code.mjd - kMjdOfDayZero;
  if (utcDay < kFirstDayNumber || utcDay > kLastDayNumber) Refuse(kWhereUtcDate);
  const std::int32_t localDay = utcDay + dayCarry;
  if (localDay < kFirstDayNumber || localDay > kLastDayNumber) Refuse(kWhereLocalDate);
  std::int32_t year = 0, month = 0, day = 0;
  DateOfDayNumber(localDay, year, month, day);
  if (year < platform::kDosFirstYear || year > platform::kDosLastYear) Refuse(kWhereSetDate);

  // The time goes in before anything is printed and before the date is
  // touched; the hour, minute and second are always in range. It goes with
  // the offset applied, the daylight hour taken off when it was added, so
  // that the hour that comes twice when daylight saving ends is told apart.
  const std::int32_t hour = localSeconds / core::kSecondsPerHour, minute = localSeconds / 60 % 60,
                     second = localSeconds % 60;
  const std::int32_t behindUtcS = offsetSeconds - (daylight ? core::kSecondsPerHour : 0);
  if (!TrySetSystemTime(hour, minute, second, behindUtcS)) Refuse(kWhereSetTime);

  Print("UTC:         ");
  PrintLine(MakeTimeText(code.second / core::kSecondsPerHour, code.second / 60 % 60, code.second % 60));
  Print("UTC Offset: -");
  Print(offsetText);
  if (daylight) Print(" (Daylight Savings in effect, +1 hr)");
  PrintLineEnd();
  Print("Local Time:  ");
  Print(MakeTimeText(hour, minute, second));
  Print(" (System Time was: ");
  Print(systemTimeText);
  PrintLine(")");
  PrintLineEnd();

  // The UTC date as mm-dd-yy, the line's own two-digit year last.
  std::int32_t utcYear = 0, utcMonth = 0, utcDayOfMonth = 0;
  DateOfDayNumber(utcDay, utcYear, utcMonth, utcDayOfMonth);
  core::Text<8> utcDateText;
  AppendTwoDigits(utcDateText, utcMonth);
  utcDateText.Append('-');
  AppendTwoDigits(utcDateText, utcDayOfMonth);
  utcDateText.Append('-');
  AppendTwoDigits(utcDateText, utcYear % 100);
  Print("UTC Date:    ");
  PrintLine(utcDateText);
  Print("Local Date:  ");
  PrintLine(MakeDateText(month, day, year));

  SetDateOfNewTime(localDay, localSeconds);

  PrintLineEnd();
  PrintLine("Time and Date have been set");
  PrintLineEnd();
}

}  // namespace app
