// Time-code acceptance and clock setting (see timecode.h).
#include "app/timecode.h"

#include "app/calendar.h"
#include "app/clock.h"
#include "app/number.h"
#include "app/console.h"
#include "app/driver.h"

namespace app {

namespace {

// Locations reported by FatalStop for this module, by the step that fails.
constexpr std::uint16_t kWhereUtcTime = 0x0502;
constexpr std::uint16_t kWhereOffset = 0x0503;
constexpr std::uint16_t kWhereSetTime = 0x0507;
constexpr std::uint16_t kWhereUtcDate = 0x050A;
constexpr std::uint16_t kWhereLocalDate = 0x050C;
constexpr std::uint16_t kWhereSetDate = 0x050E;

constexpr std::int32_t kSecondsPerDay = 86400;
constexpr std::int32_t kSecondsPerHour = 3600;

core::TextView Columns(core::TextView text, std::uint16_t first, std::uint16_t count) {
  return core::TextView{text.bytes + (first - 1), count};
}

core::TextView Part(core::TextView text, std::uint16_t from, std::uint16_t count) {
  if (from >= text.length) return core::TextView{text.bytes, 0};
  if (count > text.length - from) count = static_cast<std::uint16_t>(text.length - from);
  return core::TextView{text.bytes + from, count};
}

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Refuse(std::uint16_t where) {
  FatalStop(error_text::kIllegalFunctionCall, where);
}

// Sets the date that goes with the time set a moment ago, `setSeconds` after
// midnight on `day`. The report lines printed in between can be held back
// (a slow or paused console), and if the clock has passed midnight meanwhile
// DOS has already moved its date on: the date set is then the next day. The
// clock is read again after the date is set, so that a midnight falling
// between that reading and the setting is caught too.
void SetDateOfNewTime(CalendarValue day, std::int32_t setSeconds) {
  // A reading more than a second before the time set means the clock went
  // round; a reading up to a hundredth or two low is only the clock's grain.
  const float kGrainSeconds = 1.0f;
  float before = SecondsSinceMidnight();
  CalendarValue dateDay = day + (before + kGrainSeconds < static_cast<float>(setSeconds) ? 1 : 0);
  for (int pass = 0; pass < 2; ++pass) {
    CalendarFields fields{};
    if (!TryFieldsFromValue(dateDay, fields)) Refuse(kWhereSetDate);
    if (!TrySetSystemDate(MakeDateText(fields.month, fields.day, fields.year))) Refuse(kWhereSetDate);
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

// The MJD of 1 January 1970 (MJD 0 is 17 November 1858).
constexpr std::int32_t kMjdOf1970 = 40587;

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

// The number written by the digits of columns first .. first+count-1.
std::int32_t DigitsAt(core::TextView text, std::uint16_t first, std::uint16_t count) {
  std::int32_t value = 0;
  for (std::uint16_t i = 0; i < count; ++i) value = value * 10 + (text.bytes[first - 1 + i] - '0');
  return value;
}

bool IsLeapYear(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  static const std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January 1970 to a date of the Gregorian calendar (1970 on).
std::int32_t DaysSince1970(std::int32_t year, std::int32_t month, std::int32_t day) {
  std::int32_t days = 0;
  for (std::int32_t y = 1970; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
  for (std::int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

// The time code's two-digit year: the service began in the eighties, so
// 80-99 are 1980-1999 and 00-79 are 2000-2079.
std::int32_t TimeCodeYear(std::int32_t twoDigits) {
  return twoDigits >= 80 ? 1900 + twoDigits : 2000 + twoDigits;
}

// Date, time and MJD of a line that fits the layout agree and are real.
bool FieldsAgree(core::TextView text) {
  const std::int32_t year = TimeCodeYear(DigitsAt(text, 7, 2));
  const std::int32_t month = DigitsAt(text, 10, 2);
  const std::int32_t day = DigitsAt(text, 13, 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (DigitsAt(text, 16, 2) > 23 || DigitsAt(text, 19, 2) > 59 || DigitsAt(text, 22, 2) > 59)
    return false;
  return DigitsAt(text, 1, 5) == DaysSince1970(year, month, day) + kMjdOf1970;
}

bool IsIntact(core::TextView text) {
  return text.length == kTimeCodeLength && text.bytes[kTimeCodeLength - 1] == '*' && FitsLayout(text) &&
         FieldsAgree(text);
}

}  // namespace

bool ReadTimeCodeMoment(core::TextView text, TimeCodeMoment& out) {
  if (!IsIntact(text)) return false;
  out.mjd = DigitsAt(text, 1, 5);
  out.second = (DigitsAt(text, 16, 2) * 60 + DigitsAt(text, 19, 2)) * 60 + DigitsAt(text, 22, 2);
  return true;
}

bool AgreeInTime(const TimeCodeMoment& previous, const TimeCodeMoment& next, float elapsedSeconds) {
  // Ten reads of at most 15 seconds each lie between any two lines.
  constexpr std::int32_t kLongestGap = 160;
  const std::int32_t days = next.mjd - previous.mjd;
  if (days < 0 || days > 1) return false;
  const std::int32_t gap = days * kSecondsPerDay + next.second - previous.second;
  if (gap < 1 || gap > kLongestGap) return false;
  const float off = elapsedSeconds - static_cast<float>(gap);
  return off > -0.25f && off < 0.25f;
}

bool AcceptTimeCode(core::TextView text, std::int16_t useDstCode, TimeCode& out) {
  if (!IsIntact(text)) return false;

  PrintLine("From NIST Automated Computer Time Service (ACTS):");
  PrintLineEnd();
  // Only printable bytes fit the layout, but the line came from outside.
  PrintReceivedLine(text);
  PrintLineEnd();

  out = TimeCode{};
  out.line.Append(text);
  out.utcDate.Append(Columns(text, 7, 8));
  out.utcTime.Append(Columns(text, 16, 8));
  if (useDstCode != 0) {
    // Two digits read as a number give 0 to 99, so no overflow here.
    double code = NumericTextValue(Columns(text, 25, 2));
    out.dstCode = static_cast<std::int16_t>(RoundHalfEven(code));
  }
  return true;
}

bool DaylightHourApplies(std::int16_t dstCode, std::int32_t standardSeconds) {
  constexpr std::int32_t kOneHour = 3600;
  if (dstCode == kDaylightCode) return true;
  // Still daylight time until the change back, 02:00 daylight = 01:00 standard.
  if (dstCode > kToStandardTodayCode && dstCode < kDaylightCode) return true;
  if (dstCode == kToStandardTodayCode) return standardSeconds < kOneHour;
  // Daylight time from 02:00 standard on the day of the change on.
  if (dstCode == kToDaylightTodayCode) return standardSeconds >= 2 * kOneHour;
  // 0, the count-down to daylight time (52-99) and anything else.
  return false;
}

std::int32_t appliedBehindUtcSeconds = 0;

void SetClockFromTimeCode(core::TextView utcTime, core::TextView utcDate,
                          core::TextView utcOffset, std::int16_t dstCode) {
  TimeText systemTimeText = CurrentTimeText();

  CalendarValue utc = 0, offset = 0;
  if (!TryTimeTextToValue(utcTime, utc)) Refuse(kWhereUtcTime);
  if (!TryTimeTextToValue(utcOffset, offset)) Refuse(kWhereOffset);

  // Whole seconds, so that the day carry compares exact numbers. The UTC
  // time and the offset each lie within one day and the daylight hour is
  // one hour, so one correction always brings the time into the day.
  const std::int32_t standardSeconds = RoundHalfEven((utc - offset) * kSecondsPerDay);
  const bool daylight = DaylightHourApplies(dstCode, standardSeconds);
  std::int32_t localSeconds = standardSeconds + (daylight ? kSecondsPerHour : 0);
  std::int32_t dayCarry = 0;
  if (localSeconds < 0) {
    localSeconds += kSecondsPerDay;
    dayCarry = -1;
  } else if (localSeconds >= kSecondsPerDay) {
    localSeconds -= kSecondsPerDay;
    dayCarry = 1;
  }
  CalendarValue local = static_cast<double>(localSeconds) / kSecondsPerDay;

  TimeText localTimeText;
  AppendTwoDigits(localTimeText, HourOf(local));
  localTimeText.Append(':');
  AppendTwoDigits(localTimeText, MinuteOf(local));
  localTimeText.Append(':');
  AppendTwoDigits(localTimeText, SecondOf(local));

  // yy-mm-dd becomes mm-dd-yy for the report. The time code's two-digit
  // year covers 1980 to 2079 (the service began in the eighties), so the
  // date is converted with the full year; a year field that is not two
  // digits is converted as it stands, so that the calendar refuses it.
  // A date field too long for these texts cannot be a date either.
  core::TextView monthDay = Part(utcDate, 3, utcDate.length);
  core::TextView twoDigitYear = Part(utcDate, 0, 2);
  core::Text<16> rearranged;
  core::Text<18> dateToConvert;
  bool fits = rearranged.Append(monthDay) && rearranged.Append('-') &&
              rearranged.Append(twoDigitYear) && dateToConvert.Append(monthDay) &&
              dateToConvert.Append('-');
  if (twoDigitYear.length == 2 && IsDigit(twoDigitYear.bytes[0]) && IsDigit(twoDigitYear.bytes[1])) {
    fits = fits && dateToConvert.Append(twoDigitYear.bytes[0] >= '8' ? "19" : "20");
  }
  fits = fits && dateToConvert.Append(twoDigitYear);

  // Everything that can refuse is settled before the clock is touched: a
  // stop between setting the time and setting the date would leave the new
  // time with the old date, a wrong clock.
  CalendarValue utcDay = 0;
  if (!fits || !TryDateTextToValue(dateToConvert, utcDay)) Refuse(kWhereUtcDate);
  const CalendarValue localDay = utcDay + dayCarry;
  CalendarFields fields{};
  if (!TryFieldsFromValue(localDay, fields)) Refuse(kWhereLocalDate);
  if (fields.year < kDosFirstYear || fields.year > kDosLastYear) Refuse(kWhereSetDate);
  const DateText localDateText = MakeDateText(fields.month, fields.day, fields.year);

  appliedBehindUtcSeconds = RoundHalfEven(offset * kSecondsPerDay) - (daylight ? kSecondsPerHour : 0);
  // The time goes in before anything is printed and before the date is
  // touched; the hour, minute and second are always in range.
  if (!TrySetSystemTime(localTimeText)) Refuse(kWhereSetTime);

  Print("UTC:         ");
  PrintLine(utcTime);
  Print("UTC Offset: -");
  Print(utcOffset);
  if (daylight) Print(" (Daylight Savings in effect, +1 hr)");
  PrintLineEnd();
  Print("Local Time:  ");
  Print(localTimeText);
  Print(" (System Time was: ");
  Print(systemTimeText);
  PrintLine(")");
  PrintLineEnd();

  Print("UTC Date:    ");
  PrintLine(rearranged);
  Print("Local Date:  ");
  PrintLine(localDateText);

  SetDateOfNewTime(localDay, localSeconds);

  PrintLineEnd();
  PrintLine("Time and Date have been set");
  PrintLineEnd();
}

}  // namespace app
