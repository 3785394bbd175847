// Reading a time-code line and setting the clock from it.
#include "app/timecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/calendar.h"
#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::StopLine;
using app_test::Str;
using app_test::View;

// An ACTS line: MJD, date, time, daylight-saving code, leap second, DUT1,
// advance, the station, and the on-time marker in column 50. The MJD is
// worked out from the date (years 80-99 are 1980-1999, 00-79 2000-2079).
std::string Line(const std::string& date, const std::string& time, const std::string& dst) {
  const int yy = std::stoi(date.substr(0, 2));
  const long mjd = core::DaysFromCivil(yy >= 80 ? 1900 + yy : 2000 + yy, std::stoi(date.substr(3, 2)),
                                      std::stoi(date.substr(6, 2))) + 40587;
  char head[24];
  std::snprintf(head, sizeof head, "%05ld ", mjd);
  std::string line = head + date + " " + time + " " + dst + " 0 +.1 045.0 UTC(NIST) *";
  EXPECT_EQ(line.size(), 50u);
  return line;
}

const char kHeading[] = "From NIST Automated Computer Time Service (ACTS):\r\n\r\n";

TEST(ReadTimeCode, ReadsAnIntactLineOnce) {
  AppMachine m;
  const std::string line = Line("94-01-05", "15:15:30", "50");
  EXPECT_EQ(line.substr(0, 6), "49357 ");
  app::TimeCode code{};
  ASSERT_TRUE(app::ReadTimeCode(View(line), code));
  EXPECT_EQ(code.mjd, 49357);
  EXPECT_EQ(code.second, 15 * 3600 + 15 * 60 + 30);
  EXPECT_EQ(code.dstCode, 50);
  EXPECT_EQ(m.console(), "") << "reading prints nothing";
  app::ShowTimeCode(View(line));
  EXPECT_EQ(m.console(), kHeading + line + "\r\n\r\n");

  // The other forms the service writes, and the ends of the date range.
  const std::string others[] = {
      Line("96-02-29", "00:00:00", "00").replace(29, 3, "-.7"),
      Line("26-12-16", "23:59:59", "99").replace(33, 5, "999.9").replace(27, 1, "2"),
      Line("80-01-01", "00:00:00", "51"),
      Line("79-12-31", "12:00:00", "01"),
  };
  for (const std::string& other : others) EXPECT_TRUE(app::ReadTimeCode(View(other), code)) << other;
}

TEST(ReadTimeCode, RefusesAllButIntactLines) {
  const std::string line = Line("94-01-05", "15:15:30", "00");
  auto with = [&](std::size_t at, const std::string& bytes) { return std::string(line).replace(at, bytes.size(), bytes); };
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"the marker alone", "*"},
      {"49 characters", line.substr(1)},
      {"51 characters", "x" + line},
      {"another marker", line.substr(0, 49) + "#"},
      {"no marker", line.substr(0, 49) + "\r"},
      {"MJD one day off", with(0, "49358")},
      {"MJD with a blank", with(0, " 9357")},
      {"month 13", Line("94-01-05", "15:15:30", "00").replace(9, 2, "13")},
      {"month 00", with(9, "00")},
      {"day 00", with(12, "00")},
      {"day 32", with(12, "32")},
      {"29 February 1995", Line("95-03-01", "15:15:30", "00").replace(6, 8, "95-02-29")},
      {"30 February 1996", Line("96-03-01", "15:15:30", "00").replace(6, 8, "96-02-30")},
      {"hour 24", with(15, "24")},
      {"minute 60", with(18, "60")},
      {"second 60", with(21, "60")},
      {"slash in the date", with(8, "/")},
      {"point in the time", with(17, ".")},
      {"daylight code with a blank", with(24, " 7")},
      {"daylight code negative", with(24, "-1")},
      {"daylight code letters", with(24, "AB")},
      {"leap second letter", with(27, "x")},
      {"DUT1 without a sign", with(29, " .1")},
      {"DUT1 without its point", with(29, "+01")},
      {"advance with a comma", with(33, "045,0")},
      {"station misspelt", with(39, "UTC(NIS7)")},
      {"station in lower case", with(39, "utc(nist)")},
      {"a digit where a blank goes", with(5, "0")},
  };
  for (const Case& c : cases) {
    app::TimeCode code{};
    EXPECT_FALSE(app::ReadTimeCode(View(c.text), code)) << c.what;
  }
  // No column of an intact line can hold a control byte or a noise byte.
  for (std::size_t at = 0; at < 49; ++at) {
    for (char noise : {'\x1b', '\x00', '\xff', '*'}) {
      app::TimeCode code{};
      EXPECT_FALSE(app::ReadTimeCode(View(with(at, std::string(1, noise))), code)) << "column " << at + 1;
    }
  }
}

// ---- SetClockFromTimeCode ------------------------------------------------------

// The system clock of every case: 5 January 1994, 10:15:30.49.
const vpc::DateTime kStart{1994, 1, 5, 10, 15, 30, 49};

std::string Report(const std::string& utc_time, const std::string& offset, bool daylight,
                   const std::string& local_time, const std::string& utc_date,
                   const std::string& local_date) {
  return "UTC:         " + utc_time + "\r\n" + "UTC Offset: -" + offset +
         (daylight ? " (Daylight Savings in effect, +1 hr)" : "") + "\r\n" +
         "Local Time:  " + local_time + " (System Time was: 10:15:30)\r\n\r\n" +
         "UTC Date:    " + utc_date + "\r\n" + "Local Date:  " + local_date + "\r\n\r\n" +
         "Time and Date have been set\r\n\r\n";
}

struct SetCase {
  const char* utc_time;
  const char* utc_date;
  const char* offset;
  int dst;
  bool daylight;  // the hour is added and the report says so
  const char* local_time;
  const char* shown_date;   // line 5
  const char* local_date;   // mm-dd-yyyy
  int use = 1;              // the settings follow the daylight-saving code
};

// The time code of a line with these fields, read as the program reads it.
app::TimeCode Code(const char* utc_date, const char* utc_time, int dst) {
  char field[8];
  std::snprintf(field, sizeof field, "%02d", dst);
  app::TimeCode code{};
  EXPECT_TRUE(app::ReadTimeCode(View(Line(utc_date, utc_time, field)), code)) << utc_date << " " << utc_time;
  return code;
}

// The offset setting as the program reads it when it checks its settings.
std::int32_t OffsetSeconds(const char* text) {
  std::int32_t seconds = -1;
  EXPECT_TRUE(app::TryTimeOfDayText(core::Literal(text), seconds)) << text;
  return seconds;
}

TEST(SetClockFromTimeCode, SetsLocalTimeAndDateAndReports) {
  const SetCase cases[] = {
      {"03:00:00", "94-03-01", "05:00:00", 0, false, "22:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 50, true, "23:00:00", "03-01-94", "02-28-1994"},
      // Still daylight time in the days before the change back, still
      // standard time in the days before the change to daylight time.
      {"03:00:00", "94-03-01", "05:00:00", 49, true, "23:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 2, true, "23:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 99, false, "22:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 52, false, "22:00:00", "03-01-94", "02-28-1994"},
      // Settings that do not follow the code.
      {"03:00:00", "94-03-01", "05:00:00", 50, false, "22:00:00", "03-01-94", "02-28-1994", 0},
      {"06:00:00", "94-10-30", "05:00:00", 1, false, "01:00:00", "10-30-94", "10-30-1994", 0},
      // The day of the change to daylight time: from 02:00 local standard.
      {"06:59:59", "94-04-03", "05:00:00", 51, false, "01:59:59", "04-03-94", "04-03-1994"},
      {"07:00:00", "94-04-03", "05:00:00", 51, true, "03:00:00", "04-03-94", "04-03-1994"},
      {"03:00:00", "94-04-03", "05:00:00", 51, false, "22:00:00", "04-03-94", "04-02-1994"},
      // The day of the change back: until 01:00 local standard (02:00 daylight).
      {"05:59:59", "94-10-30", "05:00:00", 1, true, "01:59:59", "10-30-94", "10-30-1994"},
      {"06:00:00", "94-10-30", "05:00:00", 1, false, "01:00:00", "10-30-94", "10-30-1994"},
      {"03:00:00", "94-10-30", "05:00:00", 1, true, "23:00:00", "10-30-94", "10-29-1994"},
      // Midnight is the start of the UTC day, not the end of the one before.
      {"04:00:00", "94-03-01", "05:00:00", 50, true, "00:00:00", "03-01-94", "03-01-1994"},
      {"23:30:00", "94-06-30", "00:00:00", 50, true, "00:30:00", "06-30-94", "07-01-1994"},
      {"03:00:00", "94-01-01", "05:00:00", 0, false, "22:00:00", "01-01-94", "12-31-1993"},
      {"15:15:30", "94-01-05", "05:00:00", 0, false, "10:15:30", "01-05-94", "01-05-1994"},
      {"15:15:30", "94-01-05", "5:00", 0, false, "10:15:30", "01-05-94", "01-05-1994"},
      {"15:15:30", "94-01-05", "05:00:00 AM", 0, false, "10:15:30", "01-05-94", "01-05-1994"},
      {"07:59:59", "96-02-29", "08:00:00", 0, false, "23:59:59", "02-29-96", "02-28-1996"},
      {"23:00:00", "96-02-28", "00:00:00", 50, true, "00:00:00", "02-28-96", "02-29-1996"},
      {"00:00:00", "80-01-01", "00:00:00", 0, false, "00:00:00", "01-01-80", "01-01-1980"},
      {"23:59:59", "99-12-31", "00:00:00", 50, true, "00:59:59", "12-31-99", "01-01-2000"},
      // The time code's two-digit years 00 to 79 are 2000 to 2079.
      {"15:20:00", "26-12-16", "05:00:00", 0, false, "10:20:00", "12-16-26", "12-16-2026"},
      {"03:00:00", "00-01-01", "05:00:00", 0, false, "22:00:00", "01-01-00", "12-31-1999"},
      {"12:00:00", "78-12-31", "00:00:00", 0, false, "12:00:00", "12-31-78", "12-31-2078"},
  };
  for (const SetCase& c : cases) {
    AppMachine m(kStart);
    const app::TimeCode code = Code(c.utc_date, c.utc_time, c.dst);
    const std::int32_t offset = OffsetSeconds(c.offset);
    ASSERT_EQ(m.Run([&] {
      app::SetClockFromTimeCode(code, static_cast<std::int16_t>(c.use), offset, core::Literal(c.offset));
    }), 0) << c.utc_time << " " << c.utc_date << "\n" << m.console();
    EXPECT_EQ(m.console(), Report(c.utc_time, c.offset, c.daylight, c.local_time, c.shown_date,
                                  c.local_date));
    // The clock runs on a timer tick from the set time, which DOS keeps as
    // a tick count: within a tick of it, so to the nearest second.
    vpc::DateTime now = vpc::DateTimeFromNanos(m.machine.DosClockWallNanos() + vpc::kSecond / 2);
    char set[32];
    std::snprintf(set, sizeof set, "%02d:%02d:%02d %02d-%02d-%04d", now.hour, now.minute,
                  now.second, now.month, now.day, now.year);
    EXPECT_EQ(std::string(set), std::string(c.local_time) + " " + c.local_date);
    // The time went to the machine with the offset applied: the daylight
    // hour off when it was added, which tells the hour that comes twice
    // apart.
    EXPECT_EQ(m.machine.time_set_behind_utc_s(), offset - (c.daylight ? core::kSecondsPerHour : 0)) << c.utc_time << " " << c.utc_date;
  }
}

struct LineStopCase {
  const char* name;
  const char* utc_time;
  const char* utc_date;
  const char* offset;
  int dst;
};

// Every refusal comes before the clock is touched and before anything is
// printed: a stop after the time is set would leave it with the old date.
TEST(SetClockFromTimeCode, RefusalsStopBeforeTheClockIsTouched) {
  const LineStopCase cases[] = {
      // 79 reads as 2079, after the end of the calendar.
      {"year 79", "16:15:30", "79-06-01", "05:00:00", 0},
      // The day carry runs off the end of the calendar.
      {"carry past 2078", "23:30:00", "78-12-31", "00:00:00", 50},
      // The local date falls before the first date DOS keeps.
      {"local date in 1979", "03:00:00", "80-01-01", "05:00:00", 0},
  };
  for (const LineStopCase& c : cases) {
    AppMachine m(kStart);
    const app::TimeCode code = Code(c.utc_date, c.utc_time, c.dst);
    const std::int32_t offset = OffsetSeconds(c.offset);
    EXPECT_EQ(m.Run([&] { app::SetClockFromTimeCode(code, 1, offset, core::Literal(c.offset)); }), 255)
        << c.name;
    EXPECT_TRUE(m.console().starts_with(StopLine("Illegal function call"))) << c.name << "\n" << m.console();
    vpc::DateTime now = m.clock();
    EXPECT_EQ(now.day, 5) << c.name;
    EXPECT_EQ(now.hour, 10) << c.name;
  }
}

}  // namespace

namespace {

TEST(AgreeInTime, LinesMustAgreeWithEachOtherAndWithTheClock) {
  struct Case {
    app::TimeCode previous, next;
    float elapsed;
    bool agree;
  } cases[] = {
      {{61390, 54000}, {61390, 54001}, 1.0f, true},
      {{61390, 54000}, {61390, 54007}, 7.02f, true},     // lines in between were lost
      {{61390, 86399}, {61391, 0}, 0.98f, true},         // across midnight UTC
      {{61390, 54000}, {61390, 54001}, 2.0f, false},     // the clock saw two seconds pass
      {{61390, 54000}, {61390, 55380}, 1.0f, false},     // a garbled minute
      {{61390, 54000}, {61390, 54000}, 0.0f, false},     // the same line twice
      {{61390, 54001}, {61390, 54000}, 1.0f, false},     // backwards
      {{61390, 54000}, {61392, 54001}, 1.0f, false},     // another day
      {{61390, 54000}, {61390, 54001}, 1.3f, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::AgreeInTime(c.previous, c.next, c.elapsed), c.agree)
        << c.previous.second << " -> " << c.next.second << " in " << c.elapsed << " s";
}

}  // namespace
