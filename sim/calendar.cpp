/*
 * Converts between civil dates and day counts from 1970-01-01, and builds the US daylight-saving
 * rules and the UTC time stamp parser and formatter on that pair. Nothing is kept between calls;
 * results go back by return value or reference. Counts are split into days and time of day with
 * FloorDiv and FloorMod, so moments before 1970 land on the correct day.
 */
#include "sim/calendar.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

// Days from civil and back follow the well-known era-based method: shift the
// year to start in March so that the leap day is the last day of a year, then
// count 400-year eras of 146097 days.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;  // March = 0
  // The month term gives the days before month mp in a year starting in March: April (mp 1) gives
  // 155 / 5 = 31, May (mp 2) gives 308 / 5 = 61.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing, so the last day of an era stays in year 399: 146096 -
  // 100 + 4 - 1 = 145999, and 145999 / 365 = 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next civil year; month
  // must be set before this line reads it.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int WeekdayFromDays(std::int64_t days) {
  return static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
}

int NthSunday(int year, int month, int n) {
  const int first_weekday = WeekdayFromDays(DaysFromCivil(year, month, 1));
  // The outer % 7 keeps a month that starts on a Sunday at 1 instead of 8. March 2024 starts on a
  // Friday (5), so its first Sunday is 1 + 2 = 3.
  const int first_sunday = 1 + (7 - first_weekday) % 7;
  return first_sunday + 7 * (n - 1);
}

int UsDstCode(std::int64_t utc_days) {
  int year, month, day;
  CivilFromDays(utc_days, year, month, day);
  if (month == 3) {
    const int change = NthSunday(year, 3, 2);
    return day <= change ? 50 + (change - day + 1) : 50;
  }
  if (month == 11) {
    const int change = NthSunday(year, 11, 1);
    return day <= change ? change - day + 1 : 0;
  }
  return (month > 3 && month < 11) ? 50 : 0;
}

bool UsDaylightAt(std::int64_t local_standard_s) {
  // The year comes from the local standard date, so both bounds below are on the same clock as the
  // argument.
  const std::int64_t days = FloorDiv(local_standard_s, kSecondsPerDay);
  int year, month, day;
  CivilFromDays(days, year, month, day);
  const std::int64_t start = DaysFromCivil(year, 3, NthSunday(year, 3, 2)) * kSecondsPerDay + 2 * 3600;
  const std::int64_t end = DaysFromCivil(year, 11, NthSunday(year, 11, 1)) * kSecondsPerDay + 1 * 3600;
  return local_standard_s >= start && local_standard_s < end;
}

namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseUtcTimestamp(std::string_view text, std::int64_t& unix_ns) {
  int year, month, day, hour, minute, second;
  // The shortest form has 20 characters, so the separators and text[19] can be read without
  // further length checks.
  if (text.size() < 20) return false;
  if (!Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) ||
      text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second))
    return false;
  std::size_t at = 19;
  std::int64_t fraction_ns = 0;
  if (text[at] == '.') {
    ++at;
    std::int64_t scale = 100'000'000;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++digits > 9) return false;
      // ".25" adds 2 * 100,000,000 and 5 * 10,000,000, which makes 250,000,000 ns.
      fraction_ns += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (digits == 0) return false;
  }
  if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) return false;
  // The month range is tested before DaysInMonth uses it as an index. Second 60 is refused, so a
  // leap second does not parse.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  // Nanoseconds since 1970 in 64 bits reach the years 1677 to 2262; a
  // year outside them cannot be a world's time.
  if (year < 1678 || year > 2261) return false;
  const std::int64_t seconds =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  unix_ns = seconds * kNanosPerSecond + fraction_ns;
  return true;
}

std::string FormatUtcTimestamp(std::int64_t unix_ns) {
  const std::int64_t seconds = FloorDiv(unix_ns, kNanosPerSecond);
  // Cut off, not rounded: -1 ns falls in second -1 with 999 ms and prints as 23:59:59.999 on the
  // last day of 1969.
  const std::int64_t ms = FloorMod(unix_ns, kNanosPerSecond) / 1'000'000;
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t tod = FloorMod(seconds, kSecondsPerDay);
  int year, month, day;
  CivilFromDays(days, year, month, day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03" PRId64 "Z", year, month, day,
                static_cast<int>(tod / 3600), static_cast<int>(tod / 60 % 60), static_cast<int>(tod % 60), ms);
  return buf;
}

}  // namespace sim
