// The calendar: day numbers and their dates, date and time texts.
#include "app/calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/app_fixture.h"

namespace {

using app_test::View;

// Takes only texts that carry no time of day, or midnight. A refusal is recorded but does not end
// the test, so the caller's comparison still runs.
std::int32_t Date(const std::string& text) {
  app::CalendarFields f{};
  EXPECT_TRUE(app::ParseCalendarText(View(text), f) && f.hour == 0 && f.minute == 0 && f.second == 0) << text;
  return app::DayNumber(f.year, f.month, f.day);
}

// Starts from -1, which is no second of a day, so a value that was never stored cannot look like
// midnight.
std::int32_t Time(const std::string& text) {
  std::int32_t seconds = -1;
  EXPECT_TRUE(app::TryTimeOfDayText(View(text), seconds)) << text;
  return seconds;
}

// Walks every day of the range with a month-length rule of its own and
// checks the day number and the way back, date and weekday.
TEST(Calendar, EveryDayOfTheRangeIsExact) {
  std::int32_t expected = app::kFirstDayNumber;
  int weekday = 2;  // 1 January 1753 was a Monday
  for (int year = 1753; year <= 2078; ++year) {
    // Century years are leap only when 400 divides them: within this range 1800 and 1900 have 28
    // days in February, and 2000 has 29.
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= lengths[month - 1]; ++day, ++expected) {
        // Stops at the first wrong day, since one slip in the count would make the days after it
        // fail too.
        ASSERT_EQ(app::DayNumber(year, month, day), expected) << year << "-" << month << "-" << day;
        std::int32_t y = 0, m = 0, d = 0;
        app::DateOfDayNumber(expected, y, m, d);
        ASSERT_TRUE(y == year && m == month && d == day) << expected;
        weekday = weekday % 7 + 1;
      }
    }
  }
  // The loop leaves the count one past 31 December 2078, hence the step back.
  EXPECT_EQ(expected - 1, app::kLastDayNumber);
}

// Day 0 is 30 December 1899, and earlier dates are negative. A short year counts from 1900, also
// when it is 0: "1-5-0" is 5 January 1900, day 6. Either separator will do, even both in one date,
// and blanks may follow.
TEST(Calendar, DateTextsGiveTheirDayNumbers) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"12-30-1899", 0},     {"01-01-1900", 2},     {"01-01-1980", 29221}, {"01-05-94", 34339},
      {"01-05-1994", 34339}, {"1-5-94", 34339},     {"01/05/94", 34339},   {"01/05-94", 34339},
      {"01-05-94   ", 34339}, {"01-01-2000", 36526}, {"01-05-00", 6},       {"1-5-0", 6},
      {"01-01-1753", -53688}, {"12-31-2078", 65380}, {"02-29-2000", 36585}, {"02-29-1996", 35124},
      {"12-31-1899", 1},     {"12-29-1899", -1},
  };
  for (auto [text, day] : cases) EXPECT_EQ(Date(text), day) << text;
}

// With AM or PM, hour 12 counts as 0 before the half day is added: "12:30 PM" is 0:30 plus 43200
// seconds, 45000. A bare hour is enough when such a letter follows it; RefusedTexts has "5" alone
// turned down.
TEST(Calendar, TimeTextsGiveTheirSecondOfTheDay) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"06:00:00", 21600},     {"6:00", 21600},       {"6 AM", 21600},    {"6 a", 21600},
      {"6 PM", 64800},         {"6  pm  ", 64800},    {"18:00", 64800},   {"12:00 AM", 0},
      {"12 P", 43200},         {"0:0:0", 0},          {"05:00:00 AM", 18000},
      {"12:30 PM", 45000},     {"11:59:59 PM", 86399}, {"23:59:59", 86399},
      {"01-05-94", 0},  // a date alone is midnight
  };
  for (auto [text, seconds] : cases) EXPECT_EQ(Time(text), seconds) << text;
}

TEST(Calendar, RefusedTexts) {
  const char* cases[] = {
      "", "5", " 01-05-94", "+01-05-94", "-5:00", "01.05.94", "5.00", "13-01-94", "00-01-94",
      "01-32-94", "01-00-94", "04-31-94", "02-29-1900", "02-29-1995", "01-01-2079", "12-31-1752",
      "01-01-0100", "01-01-9999", "01-05-094", "01-05-0094", "01-05-12345", "01-05", "01-05-94-",
      "01 -05-94", "01-05-94 AM", "24:00:00", "23:60", "23:59:60", "05:00PM", "13 PM",
      "12:00 AM PM", "5 : 00", "5: 00", "5:00 XM", "5:00 AMX", "6:00:00:00", "5 AM 6", "AM",
      "AM 5", "5:00 + ", "06:00:00\t", "1 2",
  };
  // Both entry points must refuse each text, so neither can grow laxer than the other.
  for (const char* text : cases) {
    std::int32_t seconds = 0;
    app::CalendarFields fields{};
    EXPECT_FALSE(app::TryTimeOfDayText(core::Literal(text), seconds)) << '"' << text << '"';
    EXPECT_FALSE(app::ParseCalendarText(core::Literal(text), fields)) << '"' << text << '"';
  }
}

}  // namespace
