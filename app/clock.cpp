// System clock access (see clock.h).
#include "app/clock.h"

#include "platform/platform.h"

namespace app {

DateText MakeDateText(std::int32_t month, std::int32_t day, std::int32_t year) {
  DateText text;
  AppendTwoDigits(text, month);
  text.Append('-');
  AppendTwoDigits(text, day);
  text.Append('-');
  // The year goes out in two halves, 2026 as 20 and 26, so it must lie in 0 to 9999:
  // AppendTwoDigits adds nothing for a half above 99.
  AppendTwoDigits(text, year / 100);
  AppendTwoDigits(text, year % 100);
  return text;
}

TimeText MakeTimeText(std::int32_t hour, std::int32_t minute, std::int32_t second) {
  TimeText text;
  AppendTwoDigits(text, hour);
  text.Append(':');
  AppendTwoDigits(text, minute);
  text.Append(':');
  AppendTwoDigits(text, second);
  return text;
}

TimeText CurrentTimeText() {
  platform::DosTime time = platform::GetDosTime();
  std::int32_t hour = time.hour, minute = time.minute, second = time.second;
  // Carries run from seconds upward because each can cause the next: 10:59:59.50 becomes second
  // 60, then minute 60, then 11:00:00.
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
  return MakeTimeText(hour, minute, second);
}

float SecondsSinceMidnight() {
  platform::DosTime time = platform::GetDosTime();
  return static_cast<float>(static_cast<double>(platform::HundredthsSinceMidnight(time)) / 100);
}

float SecondsBetween(float earlier, float later) {
  const float elapsed = later - earlier;
  // A negative difference means midnight passed between the readings: 86390 to 5 gives -86385,
  // plus 86400 is 15 seconds.
  return elapsed < 0.0f ? elapsed + static_cast<float>(core::kSecondsPerDay) : elapsed;
}

bool TrySetSystemDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  // Checked before the casts below, which would wrap a bad value into a valid one (month 257 would
  // become 1). A day such as 31 February passes here and is left to SetDosDate.
  if (year < platform::kDosFirstYear || year > platform::kDosLastYear || month < 1 || month > 12 ||
      day < 1 || day > 31)
    return false;
  return platform::SetDosDate(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                              static_cast<std::uint8_t>(day));
}

bool TrySetSystemTime(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t behindUtcS) {
  // The range test comes before narrowing to bytes, where hour 256 would turn into 0.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  platform::DosTime time;
  time.hour = static_cast<std::uint8_t>(hour);
  time.minute = static_cast<std::uint8_t>(minute);
  time.second = static_cast<std::uint8_t>(second);
  time.hundredths = 0;
  return platform::SetDosTime(time, behindUtcS);
}

}  // namespace app
