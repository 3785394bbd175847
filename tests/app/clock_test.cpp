// System clock access on the virtual PC: reading the clock and setting it.
#include "app/clock.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::Str;

TEST(Clock, TimeTextRoundsToTheNearestSecond) {
  struct {
    vpc::DateTime now;
    const char* time;
  } cases[] = {
      // DOS reads the time off the timer's ticks, a little under 5.5
      // hundredths apart: the clock is started that far from the half.
      {{1994, 1, 5, 10, 15, 30, 44}, "10:15:30"},
      {{1994, 1, 5, 10, 15, 30, 56}, "10:15:31"},
      {{1994, 1, 5, 10, 59, 59, 56}, "11:00:00"},
      {{1994, 1, 5, 23, 59, 59, 56}, "00:00:00"},  // the date is not advanced
      {{2026, 12, 16, 0, 0, 0, 0}, "00:00:00"},
      {{2099, 12, 31, 9, 8, 7, 0}, "09:08:07"},
  };
  for (const auto& c : cases) {
    AppMachine m(c.now);
    EXPECT_EQ(Str(app::CurrentTimeText()), c.time) << c.time;
  }
  EXPECT_EQ(Str(app::MakeDateText(12, 16, 2026)), "12-16-2026");
  EXPECT_EQ(Str(app::MakeDateText(1, 5, 1994)), "01-05-1994");
}

// DOS gives the time of the last timer tick, converted to hundredths: at
// most one tick (0.055 s) behind the clock, never ahead.
TEST(Clock, SecondsSinceMidnightKeepsHundredths) {
  const struct {
    vpc::DateTime now;
    float seconds;   // what DOS shows: the last tick's time
  } cases[] = {
      {{1994, 1, 5, 1, 0, 0, 0}, 3599.98f},
      {{1994, 1, 5, 23, 59, 59, 99}, 86399.94f},
      {{1994, 1, 5, 10, 15, 30, 49}, 36930.47f},
  };
  for (const auto& c : cases) {
    AppMachine m(c.now);
    EXPECT_FLOAT_EQ(app::SecondsSinceMidnight(), c.seconds);
  }
}

TEST(Clock, SettingTheDateKeepsToWhatDosHolds) {
  const vpc::DateTime start{1994, 1, 5, 10, 15, 30, 0};
  struct {
    int year, month, day;
    bool accepted;
  } cases[] = {
      {1994, 1, 5, true},    {2026, 12, 16, true}, {2000, 1, 5, true},  {1996, 2, 29, true},
      {1980, 1, 1, true},    {2099, 12, 31, true},
      {1979, 12, 31, false}, {2100, 1, 1, false},  {1900, 1, 5, false}, {1994, 2, 30, false},
      {1994, 13, 1, false},  {1994, 0, 1, false},  {1994, 1, 0, false}, {1994, 1, 256 + 5, false},
  };
  for (const auto& c : cases) {
    AppMachine m(start);
    EXPECT_EQ(app::TrySetSystemDate(c.year, c.month, c.day), c.accepted) << c.year << "-" << c.month << "-" << c.day;
    vpc::DateTime now = m.clock();
    if (c.accepted) {
      EXPECT_TRUE(now.year == c.year && now.month == c.month && now.day == c.day) << c.year;
    } else {
      EXPECT_TRUE(now.year == 1994 && now.month == 1 && now.day == 5) << c.year << "-" << c.month << "-" << c.day;
    }
    EXPECT_EQ(now.hour, 10);
  }
}

TEST(Clock, SettingTheTimeKeepsToADay) {
  const vpc::DateTime start{1994, 1, 5, 10, 15, 30, 0};
  struct {
    int hour, minute, second;
    bool accepted;
  } cases[] = {
      {7, 0, 0, true},    {7, 5, 9, true},    {23, 59, 59, true}, {0, 0, 0, true},
      {24, 0, 0, false},  {12, 60, 0, false}, {12, 30, 60, false}, {-1, 0, 0, false},
      {256 + 7, 0, 0, false},
  };
  for (const auto& c : cases) {
    AppMachine m(start);
    EXPECT_EQ(app::TrySetSystemTime(c.hour, c.minute, c.second, 5 * 3600), c.accepted) << c.hour << ":" << c.minute;
    EXPECT_EQ(m.machine.time_set_behind_utc_s(), c.accepted ? 5 * 3600 : 0) << c.hour << ":" << c.minute;
    vpc::DateTime now = m.clock();
    if (c.accepted) {
      // The time becomes a tick count: DOS reads it back within one tick
      // (about 5.5 hundredths) below what was set.
      const platform::DosTime dos = platform::GetDosTime();
      const long read = ((dos.hour * 60L + dos.minute) * 60 + dos.second) * 100 + dos.hundredths;
      const long set = ((c.hour * 60L + c.minute) * 60 + c.second) * 100;
      EXPECT_TRUE(read <= set && read > set - 6) << c.hour << ": read back " << read << ", set " << set;
    } else {
      EXPECT_TRUE(now.hour == 10 && now.minute == 15 && now.second == 30) << c.hour << ":" << c.minute;
    }
    EXPECT_EQ(now.day, 5);
  }
}

}  // namespace
