// System clock access on the virtual PC: reading texts and setting the clock.
#include "app/clock.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::StopLine;
using app_test::Str;
using app_test::View;

TEST(Clock, TimeTextRoundsToTheNearestSecond) {
  struct {
    vpc::DateTime now;
    const char* time;
    const char* date;
  } cases[] = {
      // DOS reads the time off the timer's ticks, a little under 5.5
      // hundredths apart: the clock is started that far from the half.
      {{1994, 1, 5, 10, 15, 30, 44}, "10:15:30", "01-05-1994"},
      {{1994, 1, 5, 10, 15, 30, 56}, "10:15:31", "01-05-1994"},
      {{1994, 1, 5, 10, 59, 59, 56}, "11:00:00", "01-05-1994"},
      {{1994, 1, 5, 23, 59, 59, 56}, "00:00:00", "01-05-1994"},  // the date is not advanced
      {{2026, 12, 16, 0, 0, 0, 0}, "00:00:00", "12-16-2026"},
      {{2099, 12, 31, 9, 8, 7, 0}, "09:08:07", "12-31-2099"},
  };
  for (const auto& c : cases) {
    AppMachine m(c.now);
    EXPECT_EQ(Str(app::CurrentTimeText()), c.time) << c.time;
    EXPECT_EQ(Str(app::CurrentDateText()), c.date) << c.date;
  }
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

TEST(Clock, SetSystemDateReadsItsText) {
  const vpc::DateTime start{1994, 1, 5, 10, 15, 30, 0};
  struct {
    const char* text;
    bool accepted;
    int year, month, day;
  } cases[] = {
      {"01-05-94", true, 1994, 1, 5},      {"01-05-1994", true, 1994, 1, 5},
      {"1/5/94", true, 1994, 1, 5},        {"01-05-1994 and more", true, 1994, 1, 5},
      {"01-05-19941", true, 1994, 1, 5},   {"12-16-2026", true, 2026, 12, 16},
      {"01-05-2000", true, 2000, 1, 5},    {"2-29-1996", true, 1996, 2, 29},
      {"03-04-80", true, 1980, 3, 4},
      {"01-05-00", false},  // 1900: DOS holds 1980 to 2099 only
      {"02-30-1994", false}, {"13-01-1994", false}, {"01-05-94 ", false}, {"01-05-199", false},
      {"01-05-9x", false},   {"01-05-", false},     {"01-05", false},     {"", false},
      {"x1-05-94", false},   {"001-05-94", false},  {"01.05.94", false},  {"01-05-2100", false},
      {"01-05-1979", false},
  };
  for (const auto& c : cases) {
    AppMachine m(start);
    EXPECT_EQ(app::TrySetSystemDate(core::Literal(c.text)), c.accepted) << c.text;
    vpc::DateTime now = m.clock();
    if (c.accepted) {
      EXPECT_TRUE(now.year == c.year && now.month == c.month && now.day == c.day) << c.text;
    } else {
      EXPECT_TRUE(now.year == 1994 && now.month == 1 && now.day == 5) << c.text;
    }
    EXPECT_EQ(now.hour, 10) << c.text;
  }
}

TEST(Clock, SetSystemTimeReadsItsText) {
  const vpc::DateTime start{1994, 1, 5, 10, 15, 30, 0};
  struct {
    const char* text;
    bool accepted;
    int hour, minute, second;
  } cases[] = {
      {"7", true, 7, 0, 0},          {"7:5", true, 7, 5, 0},          {"7.5.9", true, 7, 5, 9},
      {"07:05:09", true, 7, 5, 9},   {"12:30:00 and more", true, 12, 30, 0},
      {"7:", true, 7, 0, 0},         {"7:05:", true, 7, 5, 0},         {"23:59:59", true, 23, 59, 59},
      {"0:0:0", true, 0, 0, 0},
      {"12:30x", false}, {"24:00:00", false}, {"12:60", false}, {"12:30:60", false},
      {"", false},       {"x", false},        {"7x", false},    {"123", false},  {"7:x", false},
      {" 7", false},
  };
  for (const auto& c : cases) {
    AppMachine m(start);
    EXPECT_EQ(app::TrySetSystemTime(core::Literal(c.text)), c.accepted) << c.text;
    vpc::DateTime now = m.clock();
    if (c.accepted) {
      // The time becomes a tick count: DOS reads it back within one tick
      // (about 5.5 hundredths) below what was set.
      const platform::DosTime dos = platform::GetDosTime();
      const long read = ((dos.hour * 60L + dos.minute) * 60 + dos.second) * 100 + dos.hundredths;
      const long set = ((c.hour * 60L + c.minute) * 60 + c.second) * 100;
      EXPECT_TRUE(read <= set && read > set - 6) << c.text << ": read back " << read << ", set " << set;
    } else {
      EXPECT_TRUE(now.hour == 10 && now.minute == 15 && now.second == 30) << c.text;
    }
    EXPECT_EQ(now.day, 5) << c.text;
  }
}

TEST(Clock, RefusedSettingStopsTheProgram) {
  for (void (*code)() : {+[] { app::SetSystemDate(core::Literal("02-30-1994")); },
                         +[] { app::SetSystemTime(core::Literal("24:00:00")); }}) {
    AppMachine m;
    EXPECT_EQ(m.Run(code), 255);
    EXPECT_EQ(m.console().find(StopLine("Illegal function call")), 0u) << m.console();
    EXPECT_EQ(m.clock().hour, 10);
    EXPECT_EQ(m.clock().day, 5);
  }
}

}  // namespace
