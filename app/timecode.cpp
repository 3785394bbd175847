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

}  // namespace

bool AcceptTimeCode(core::TextView text, std::int16_t useDstCode, TimeCode& out) {
  if (text.length != kTimeCodeLength || text.bytes[kTimeCodeLength - 1] != '*') return false;

  PrintLine("From NIST Automated Computer Time Service (ACTS):");
  PrintLineEnd();
  PrintLine(text);
  PrintLineEnd();

  out = TimeCode{};
  out.line.Append(text);
  out.utcDate.Append(Columns(text, 7, 8));
  out.utcTime.Append(Columns(text, 16, 8));
  if (useDstCode != 0) {
    // Two characters read as a number give -9 to 99, so no overflow here.
    double code = NumericTextValue(Columns(text, 25, 2));
    out.dstCode = static_cast<std::int16_t>(RoundHalfEven(code));
  }
  return true;
}

void SetClockFromTimeCode(core::TextView utcTime, core::TextView utcDate,
                          core::TextView utcOffset, std::int16_t dstCode) {
  TimeText systemTimeText = CurrentTimeText();

  CalendarValue utc = 0, offset = 0, daylightHour = 0;
  if (!TryTimeTextToValue(utcTime, utc)) Refuse(kWhereUtcTime);
  if (!TryTimeTextToValue(utcOffset, offset)) Refuse(kWhereOffset);
  bool daylight = dstCode >= kDaylightThreshold;
  if (daylight) daylightHour = TimeTextToValue(core::Literal("01:00:00"));

  // Whole seconds, so that the day carry compares exact numbers. The UTC
  // time and the offset each lie within one day and the daylight hour is
  // one hour, so one correction always brings the time into the day.
  std::int32_t localSeconds = RoundHalfEven((utc - offset + daylightHour) * kSecondsPerDay);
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
  CalendarValue utcDay = 0;
  if (!fits || !TryDateTextToValue(dateToConvert, utcDay)) Refuse(kWhereUtcDate);
  CalendarValue localDay = utcDay + dayCarry;

  Print("UTC Date:    ");
  PrintLine(rearranged);

  CalendarFields fields{};
  if (!TryFieldsFromValue(localDay, fields)) Refuse(kWhereLocalDate);
  const DateText localDateText = MakeDateText(fields.month, fields.day, fields.year);
  Print("Local Date:  ");
  PrintLine(localDateText);

  if (!TrySetSystemDate(localDateText)) Refuse(kWhereSetDate);

  PrintLineEnd();
  PrintLine("Time and Date have been set");
  PrintLineEnd();
}

}  // namespace app
