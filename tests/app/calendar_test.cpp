// Calendar values: day numbers, date and time texts, taking values apart.
#include "app/calendar.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::StopLine;
using app_test::View;

double Date(const std::string& text) {
  double value = -99999;
  EXPECT_TRUE(app::TryDateTextToValue(View(text), value)) << text;
  return value;
}

double Time(const std::string& text) {
  double value = -99999;
  EXPECT_TRUE(app::TryTimeTextToValue(View(text), value)) << text;
  return value;
}

app::CalendarFields Fields(double value) {
  app::CalendarFields f{};
  EXPECT_TRUE(app::TryFieldsFromValue(value, f)) << value;
  return f;
}

// Walks every day of the range with a month-length rule of its own and
// checks the day number and the way back, date and weekday.
TEST(Calendar, EveryDayOfTheRangeIsExact) {
  std::int32_t expected = app::kFirstDayNumber;
  int weekday = 2;  // 1 January 1753 was a Monday
  for (int year = 1753; year <= 2078; ++year) {
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= lengths[month - 1]; ++day, ++expected) {
        ASSERT_EQ(app::DayNumber(year, month, day), expected) << year << "-" << month << "-" << day;
        app::CalendarFields f = Fields(expected);
        ASSERT_TRUE(f.year == year && f.month == month && f.day == day && f.weekday == weekday &&
                    f.hour == 0 && f.minute == 0 && f.second == 0)
            << expected;
        weekday = weekday % 7 + 1;
      }
    }
  }
  EXPECT_EQ(expected - 1, app::kLastDayNumber);
}

TEST(Calendar, DateTextsGiveTheirDayNumbers) {
  const std::pair<const char*, double> cases[] = {
      {"12-30-1899", 0},     {"01-01-1900", 2},     {"01-01-1980", 29221}, {"01-05-94", 34339},
      {"01-05-1994", 34339}, {"1-5-94", 34339},     {"01/05/94", 34339},   {"01/05-94", 34339},
      {"01-05-94   ", 34339}, {"01-01-2000", 36526}, {"01-05-00", 6},       {"1-5-0", 6},
      {"01-01-1753", -53688}, {"12-31-2078", 65380}, {"02-29-2000", 36585}, {"02-29-1996", 35124},
      {"12-31-1899", 1},     {"12-29-1899", -1},
  };
  for (auto [text, day] : cases) EXPECT_EQ(Date(text), day) << text;
}

TEST(Calendar, WeekdaysAreNumberedFromSunday) {
  EXPECT_EQ(app::WeekdayOf(Date("01-02-1994")), 1);
  EXPECT_EQ(app::WeekdayOf(Date("01-03-1994")), 2);
  EXPECT_EQ(app::WeekdayOf(Date("12-30-1899")), 7);
  EXPECT_EQ(app::WeekdayOf(Date("12-16-2026")), 4);  // a Wednesday
}

TEST(Calendar, TimeTextsGiveTheirPartOfTheDay) {
  const std::pair<const char*, double> cases[] = {
      {"06:00:00", 0.25},      {"6:00", 0.25},        {"6 AM", 0.25},     {"6 a", 0.25},
      {"6 PM", 0.75},          {"6  pm  ", 0.75},     {"18:00", 0.75},    {"12:00 AM", 0},
      {"12 P", 0.5},           {"0:0:0", 0},          {"05:00:00 AM", 5.0 / 24},
      {"12:30 PM", 12.5 / 24}, {"11:59:59 PM", 86399.0 / 86400}, {"23:59:59", 86399.0 / 86400},
      {"01-05-94", 0},  // a date alone is midnight
  };
  for (auto [text, part] : cases) EXPECT_NEAR(Time(text), part, 1e-12) << text;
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
  for (const char* text : cases) {
    double value = 0;
    app::CalendarFields fields{};
    EXPECT_FALSE(app::TryDateTextToValue(core::Literal(text), value)) << '"' << text << '"';
    EXPECT_FALSE(app::ParseCalendarText(core::Literal(text), fields)) << '"' << text << '"';
  }
}

TEST(Calendar, TakingApartRoundsToTheNearestSecond) {
  app::CalendarFields f = Fields(0.999999);  // 23:59:59.91 carries into the next day
  EXPECT_TRUE(f.year == 1899 && f.month == 12 && f.day == 31 && f.hour == 0 && f.minute == 0 &&
              f.second == 0);
  f = Fields(1.0208333);
  EXPECT_TRUE(f.day == 31 && f.hour == 0 && f.minute == 30 && f.second == 0);
  f = Fields(-1.25);  // a negative value has the time of day of its magnitude
  EXPECT_TRUE(f.year == 1899 && f.month == 12 && f.day == 29 && f.hour == 6 && f.minute == 0);
  EXPECT_EQ(app::SecondOf(0.999999), 0);
  EXPECT_EQ(app::DayOf(0.999999), 31);

  // Differences of times a whole number of seconds apart are not exact
  // reals, but always give exactly that many seconds.
  for (int a = 0; a < 86400; a += 97) {
    for (int b = 0; b <= a; b += 3001) {
      double va = app::ValueFromFields({1899, 12, 30, static_cast<std::int16_t>(a / 3600),
                                        static_cast<std::int16_t>(a / 60 % 60),
                                        static_cast<std::int16_t>(a % 60), 0});
      double vb = app::ValueFromFields({1899, 12, 30, static_cast<std::int16_t>(b / 3600),
                                        static_cast<std::int16_t>(b / 60 % 60),
                                        static_cast<std::int16_t>(b % 60), 0});
      int d = a - b;
      f = Fields(va - vb);
      ASSERT_TRUE(f.hour == d / 3600 && f.minute == d / 60 % 60 && f.second == d % 60) << a << " " << b;
    }
  }
  EXPECT_EQ(app::HourOf(Time("05:00:00") - Time("04:00:00")), 1);
  EXPECT_EQ(app::MinuteOf(Time("05:00:00") - Time("04:00:00")), 0);
}

TEST(Calendar, ValuesOutsideTheRangeAreRefused) {
  app::CalendarFields f{};
  for (double value : {65381.0, 65380.999995, -53689.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_FALSE(app::TryFieldsFromValue(value, f)) << value;
  EXPECT_TRUE(app::TryFieldsFromValue(65380.9999, f));  // 23:59:51 on the last day
  EXPECT_TRUE(app::TryFieldsFromValue(-53688.5, f));

  double value = 0;
  EXPECT_FALSE(app::TryValueFromFields({1752, 12, 31, 0, 0, 0, 0}, value));
  EXPECT_FALSE(app::TryValueFromFields({1994, 2, 30, 0, 0, 0, 0}, value));
  EXPECT_FALSE(app::TryValueFromFields({1994, 1, 5, 24, 0, 0, 0}, value));
}

TEST(Calendar, PlainOperationsStopOnARefusal) {
  const std::pair<const char*, void (*)()> cases[] = {
      {"date text", [] { app::DateTextToValue(core::Literal("02-29-1900")); }},
      {"time text", [] { app::TimeTextToValue(core::Literal("5")); }},
      {"year after the range", [] { app::YearOf(app::DateTextToValue(core::Literal("12-31-2078")) + 1); }},
      {"fields", [] { app::ValueFromFields({2079, 1, 1, 0, 0, 0, 0}); }},
  };
  for (auto [name, code] : cases) {
    AppMachine m;
    EXPECT_EQ(m.Run(code), 255) << name;
    EXPECT_EQ(m.console().find(StopLine("Illegal function call")), 0u) << name << "\n" << m.console();
  }
}

}  // namespace
