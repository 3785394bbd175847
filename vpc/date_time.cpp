// Calendar arithmetic of the virtual PC (see date_time.h).
#include "vpc/date_time.h"

#include <cctype>
#include <cstdio>

#include "platform/platform.h"

namespace vpc {

// No field is range-checked here. The 60LL makes the time-of-day sum 64-bit. For example,
// 1970-01-02T00:00:01.50 gives one kDay plus 1.5 seconds.
std::int64_t NanosFromDateTime(const DateTime& t) {
  return core::DaysFromCivil(t.year, t.month, t.day) * kDay +
         ((t.hour * 60LL + t.minute) * 60 + t.second) * kSecond + t.hundredths * kHundredth;
}

DateTime DateTimeFromNanos(std::int64_t ns) {
  std::int64_t days = ns / kDay;
  Nanos tod = ns % kDay;
  // Division truncates toward zero, so a moment before 1970 leaves a negative remainder and
  // borrows a day: -1 ns becomes day -1 with kDay - 1, shown as 1969-12-31T23:59:59.99.
  if (tod < 0) {
    tod += kDay;
    --days;
  }
  DateTime t;
  // Any day a 64-bit count of nanoseconds reaches fits in 32 bits.
  core::CivilFromDays(static_cast<std::int32_t>(days), t.year, t.month, t.day);
  std::int64_t hs = tod / kHundredth;
  t.hundredths = static_cast<int>(hs % 100);
  std::int64_t s = hs / 100;
  t.second = static_cast<int>(s % 60);
  t.minute = static_cast<int>((s / 60) % 60);
  t.hour = static_cast<int>(s / 3600);
  return t;
}

std::string FormatDateTime(const DateTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.hundredths);
  return buf;
}

bool ParseDateTime(const std::string& text, DateTime& out) {
  DateTime t;
  int n = 0;
  // %n stores the characters consumed and does not count towards the 6. Requiring 19 also proves
  // the text long enough for the fixed indexes below.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &n) != 6 ||
      n != 19)
    return false;
  for (int i : {4, 7}) if (text[i] != '-') return false;
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  // %d also takes signs and leading blanks, so "+1" would pass as a month without this check.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  if (text.size() != 19) {
    if (text.size() != 22 || text[19] != '.' || !std::isdigit(static_cast<unsigned char>(text[20])) ||
        !std::isdigit(static_cast<unsigned char>(text[21])))
      return false;
    t.hundredths = (text[20] - '0') * 10 + (text[21] - '0');
  }
  // The digit check has ruled out negative times, and the month is tested before DaysInMonth uses
  // it. `out` stays untouched on failure.
  if (t.year < platform::kDosFirstYear || t.year > platform::kDosLastYear || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > core::DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return false;
  out = t;
  return true;
}

}  // namespace vpc
