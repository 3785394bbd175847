// System clock access (see clock.h).
#include "app/clock.h"

#include "app/driver.h"
#include "platform/platform.h"

namespace app {

namespace {

// Locations reported by FatalStop for this module.
constexpr std::uint16_t kWhereSetDate = 0x0401;
constexpr std::uint16_t kWhereSetTime = 0x0402;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Reads one digit, and a second one if a digit follows; false when no
// digit stands at `i`.
bool ReadOneOrTwoDigits(core::TextView text, std::uint16_t& i, std::uint8_t& value) {
  if (i >= text.length || !IsDigit(text.bytes[i])) return false;
  value = static_cast<std::uint8_t>(text.bytes[i++] - '0');
  if (i < text.length && IsDigit(text.bytes[i]))
    value = static_cast<std::uint8_t>(value * 10 + (text.bytes[i++] - '0'));
  return true;
}

bool ReadDateSeparator(core::TextView text, std::uint16_t& i) {
  if (i >= text.length || (text.bytes[i] != '-' && text.bytes[i] != '/')) return false;
  ++i;
  return true;
}

// A field of a time text after its separator: 0 when the text ends right
// there, refused when something other than a digit follows.
bool ReadTimeField(core::TextView text, std::uint16_t& i, std::uint8_t& value) {
  value = 0;
  if (i == text.length) return true;
  if (text.bytes[i] != ':' && text.bytes[i] != '.') return false;
  ++i;
  if (i == text.length) return true;
  return ReadOneOrTwoDigits(text, i, value);
}

}  // namespace

DateText MakeDateText(std::int32_t month, std::int32_t day, std::int32_t year) {
  DateText text;
  AppendTwoDigits(text, month);
  text.Append('-');
  AppendTwoDigits(text, day);
  text.Append('-');
  AppendTwoDigits(text, year / 100);
  AppendTwoDigits(text, year % 100);
  return text;
}

DateText CurrentDateText() {
  platform::DosDate date = platform::GetDosDate();
  return MakeDateText(date.month, date.day, date.year);
}

TimeText CurrentTimeText() {
  platform::DosTime time = platform::GetDosTime();
  std::int32_t hour = time.hour, minute = time.minute, second = time.second;
  if (time.hundredths >= 50) ++second;
  if (second >= 60) {
    second = 0;
    ++minute;
  }
  if (minute >= 60) {
    minute = 0;
    ++hour;
  }
  if (hour >= 24) hour = 0;
  TimeText text;
  AppendTwoDigits(text, hour);
  text.Append(':');
  AppendTwoDigits(text, minute);
  text.Append(':');
  AppendTwoDigits(text, second);
  return text;
}

void CurrentDateText(DateText& out) { out = CurrentDateText(); }
void CurrentTimeText(TimeText& out) { out = CurrentTimeText(); }

float SecondsSinceMidnight() {
  platform::DosTime time = platform::GetDosTime();
  double hundredths =
      ((static_cast<double>(time.hour) * 60 + time.minute) * 60 + time.second) * 100 +
      time.hundredths;
  return static_cast<float>(hundredths / 100);
}

bool TrySetSystemDate(core::TextView text) {
  std::uint16_t i = 0;
  std::uint8_t month = 0, day = 0;
  if (!ReadOneOrTwoDigits(text, i, month) || !ReadDateSeparator(text, i)) return false;
  if (!ReadOneOrTwoDigits(text, i, day) || !ReadDateSeparator(text, i)) return false;

  std::uint16_t digits = 0;
  std::uint16_t year = 0;
  while (i + digits < text.length && IsDigit(text.bytes[i + digits]) && digits < 4) {
    year = static_cast<std::uint16_t>(year * 10 + (text.bytes[i + digits] - '0'));
    ++digits;
  }
  bool endsText = i + digits == text.length;
  if ((digits == 1 || digits == 2) && endsText) {
    year = static_cast<std::uint16_t>(1900 + year);
  } else if (digits != 4) {
    // Three digits, or one or two digits with something after them.
    return false;
  }
  return platform::SetDosDate(year, month, day);
}

void SetSystemDate(core::TextView text) {
  if (!TrySetSystemDate(text)) FatalStop(error_text::kIllegalFunctionCall, kWhereSetDate);
}

bool TrySetSystemTime(core::TextView text) {
  std::uint16_t i = 0;
  platform::DosTime time;
  if (!ReadOneOrTwoDigits(text, i, time.hour)) return false;
  if (!ReadTimeField(text, i, time.minute)) return false;
  if (!ReadTimeField(text, i, time.second)) return false;
  time.hundredths = 0;
  return platform::SetDosTime(time);
}

void SetSystemTime(core::TextView text) {
  if (!TrySetSystemTime(text)) FatalStop(error_text::kIllegalFunctionCall, kWhereSetTime);
}

}  // namespace app
