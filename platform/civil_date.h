// Gregorian calendar arithmetic that the program and the virtual PC share:
// a date as a count of days and back, and the length of a day.
//
// Header only and freestanding (16-bit real mode included), so that the core
// and the machines below it use this one copy without depending on each
// other. The simulated world keeps a calendar of its own on purpose: it
// checks the program and must not share its mistakes.
#pragma once

#include <cstdint>

namespace core {

constexpr std::int32_t kSecondsPerHour = 3600;
constexpr std::int32_t kSecondsPerDay = 24 * kSecondsPerHour;

constexpr bool IsLeapYear(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in `month` (1-12) of `year`. Apart from February the months run 31,
// 30, 31, ... from January to July and again from August on.
constexpr std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  if (month == 2) return IsLeapYear(year) ? 29 : 28;
  return 30 + ((month + month / 8) & 1);
}

// Dates as days counted from 1 January 1970 (day 0; earlier days are
// negative), Gregorian throughout. Counting from 1 March puts the leap day
// at the end of the counted year, which keeps the arithmetic exact and free
// of tables; the day counts of years of 400 ("eras") repeat.
namespace civil_detail {
// Days from 1 March of year 0 to 1 January 1970.
constexpr std::int32_t kMarchZeroTo1970 = 719468;
constexpr std::int32_t kDaysPerEra = 146097;
}  // namespace civil_detail

// The day of a date (no range check; any date within a million years).
constexpr std::int32_t DaysFromCivil(std::int32_t year, std::int32_t month, std::int32_t day) {
  const std::int32_t y = year - (month <= 2 ? 1 : 0);
  const std::int32_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int32_t yearOfEra = y - era * 400;
  const std::int32_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * civil_detail::kDaysPerEra + dayOfEra - civil_detail::kMarchZeroTo1970;
}

// The date of a day (any day within a million years).
constexpr void CivilFromDays(std::int32_t days, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
  const std::int32_t z = days + civil_detail::kMarchZeroTo1970;
  const std::int32_t era = (z >= 0 ? z : z - (civil_detail::kDaysPerEra - 1)) / civil_detail::kDaysPerEra;
  const std::int32_t dayOfEra = z - era * civil_detail::kDaysPerEra;
  const std::int32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int32_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

static_assert(
    [] {
      constexpr std::int8_t kCommonYear[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (std::int32_t m = 1; m <= 12; ++m)
        if (DaysInMonth(2023, m) != kCommonYear[m - 1] || DaysInMonth(2024, m) != kCommonYear[m - 1] + (m == 2))
          return false;
      return true;
    }(),
    "month lengths");
static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(1969, 12, 31) == -1);
static_assert(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 28) == 2, "2000 is a leap year");
static_assert(DaysFromCivil(1900, 3, 1) - DaysFromCivil(1900, 2, 28) == 1, "1900 is not");

}  // namespace core
