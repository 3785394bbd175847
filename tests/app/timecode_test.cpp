// Time-code acceptance and setting the clock from a time code.
#include "app/timecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::StopLine;
using app_test::Str;
using app_test::View;

// An ACTS line: MJD, date, time, daylight-saving code, leap second, DUT1,
// advance, the station, and the on-time marker in column 50.
std::string Line(const std::string& date, const std::string& time, const std::string& dst) {
  std::string line = "49357 " + date + " " + time + " " + dst + " 0 +.1 045.0 UTC(NIST) *";
  EXPECT_EQ(line.size(), 50u);
  return line;
}

const char kHeading[] = "From NIST Automated Computer Time Service (ACTS):\r\n\r\n";

TEST(AcceptTimeCode, AcceptsAWholeLineAndShowsIt) {
  AppMachine m;
  const std::string line = Line("94-01-05", "15:15:30", "50");
  app::TimeCode code{};
  ASSERT_TRUE(app::AcceptTimeCode(View(line), 1, code));
  EXPECT_EQ(m.console(), kHeading + line + "\r\n\r\n");
  EXPECT_EQ(Str(code.line), line);
  EXPECT_EQ(Str(code.utcDate), "94-01-05");
  EXPECT_EQ(Str(code.utcTime), "15:15:30");
  EXPECT_EQ(code.dstCode, 50);

  // Nothing but the length and the marker is tested.
  AppMachine m2;
  const std::string odd =
      "\x01\xff" "abcd" "XX-YY-ZZ" "?" "ab:cd:ef" "!" ".." + std::string(23, '~') + "*";
  ASSERT_EQ(odd.size(), 50u);
  ASSERT_TRUE(app::AcceptTimeCode(View(odd), 0, code));
  EXPECT_EQ(m2.console(), kHeading + odd + "\r\n\r\n");
  EXPECT_EQ(Str(code.utcDate), "XX-YY-ZZ");
  EXPECT_EQ(Str(code.utcTime), "ab:cd:ef");
  EXPECT_EQ(code.dstCode, 0);
}

TEST(AcceptTimeCode, RefusesOtherTextsSilently) {
  const std::string line = Line("94-01-05", "15:15:30", "00");
  const std::string cases[] = {
      "", "*", line.substr(1), "x" + line, line.substr(0, 49) + "#", line.substr(0, 49) + "\r",
  };
  for (const std::string& text : cases) {
    AppMachine m;
    app::TimeCode code{};
    EXPECT_FALSE(app::AcceptTimeCode(View(text), 1, code)) << text;
    EXPECT_EQ(m.console(), "");
  }
}

TEST(AcceptTimeCode, DaylightSavingCodeIsReadOnlyWhenUsed) {
  const std::pair<const char*, int> cases[] = {
      {"50", 50}, {"00", 0}, {" 7", 7}, {"1 ", 1}, {".5", 0}, {"AB", 0}, {"-1", -1},
      {"99", 99}, {"1.", 1}, {"&7", 7}, {"+3", 3},
  };
  for (auto [field, code_value] : cases) {
    AppMachine m;
    app::TimeCode code{};
    ASSERT_TRUE(app::AcceptTimeCode(View(Line("94-01-05", "15:15:30", field)), 1, code));
    EXPECT_EQ(code.dstCode, code_value) << '"' << field << '"';
    ASSERT_TRUE(app::AcceptTimeCode(View(Line("94-01-05", "15:15:30", field)), 0, code));
    EXPECT_EQ(code.dstCode, 0) << '"' << field << '"';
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
  const char* local_time;
  const char* shown_date;   // line 5
  const char* local_date;   // mm-dd-yyyy
};

TEST(SetClockFromTimeCode, SetsLocalTimeAndDateAndReports) {
  const SetCase cases[] = {
      {"03:00:00", "94-03-01", "05:00:00", 0, "22:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 50, "23:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 49, "22:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", 99, "23:00:00", "03-01-94", "02-28-1994"},
      {"03:00:00", "94-03-01", "05:00:00", -1, "22:00:00", "03-01-94", "02-28-1994"},
      // Midnight is the start of the UTC day, not the end of the one before.
      {"04:00:00", "94-03-01", "05:00:00", 50, "00:00:00", "03-01-94", "03-01-1994"},
      {"23:30:00", "94-06-30", "00:00:00", 50, "00:30:00", "06-30-94", "07-01-1994"},
      {"03:00:00", "94-01-01", "05:00:00", 0, "22:00:00", "01-01-94", "12-31-1993"},
      {"15:15:30", "94-01-05", "05:00:00", 0, "10:15:30", "01-05-94", "01-05-1994"},
      {"15:15:30", "94-01-05", "5:00", 0, "10:15:30", "01-05-94", "01-05-1994"},
      {"15:15:30", "94-01-05", "05:00:00 AM", 0, "10:15:30", "01-05-94", "01-05-1994"},
      {"07:59:59", "96-02-29", "08:00:00", 0, "23:59:59", "02-29-96", "02-28-1996"},
      {"23:00:00", "96-02-28", "00:00:00", 50, "00:00:00", "02-28-96", "02-29-1996"},
      {"00:00:00", "80-01-01", "00:00:00", 0, "00:00:00", "01-01-80", "01-01-1980"},
      {"23:59:59", "99-12-31", "00:00:00", 50, "00:59:59", "12-31-99", "01-01-2000"},
      // The time code's two-digit years 00 to 79 are 2000 to 2079.
      {"15:20:00", "26-12-16", "05:00:00", 0, "10:20:00", "12-16-26", "12-16-2026"},
      {"03:00:00", "00-01-01", "05:00:00", 0, "22:00:00", "01-01-00", "12-31-1999"},
      {"12:00:00", "78-12-31", "00:00:00", 0, "12:00:00", "12-31-78", "12-31-2078"},
  };
  for (const SetCase& c : cases) {
    AppMachine m(kStart);
    ASSERT_EQ(m.Run([&] {
      app::SetClockFromTimeCode(core::Literal(c.utc_time), core::Literal(c.utc_date),
                                core::Literal(c.offset), static_cast<std::int16_t>(c.dst));
    }), 0) << c.utc_time << " " << c.utc_date << "\n" << m.console();
    EXPECT_EQ(m.console(), Report(c.utc_time, c.offset, c.dst >= 50, c.local_time, c.shown_date,
                                  c.local_date));
    vpc::DateTime now = m.clock();
    char set[32];
    std::snprintf(set, sizeof set, "%02d:%02d:%02d %02d-%02d-%04d", now.hour, now.minute,
                  now.second, now.month, now.day, now.year);
    EXPECT_EQ(std::string(set), std::string(c.local_time) + " " + c.local_date);
  }
}

struct StopCase {
  const char* name;
  const char* utc_time;
  const char* utc_date;
  const char* offset;
  int dst;
  int lines_printed;  // report lines before the stop
  bool time_set;
};

TEST(SetClockFromTimeCode, RefusalsStopAfterTheRightSteps) {
  const StopCase cases[] = {
      {"letters in the time", "ab:cd:ef", "94-01-05", "05:00:00", 0, 0, false},
      {"hour 24", "24:00:00", "94-01-05", "05:00:00", 0, 0, false},
      {"bare number offset", "15:15:30", "94-01-05", "5", 0, 0, false},
      {"signed offset", "15:15:30", "94-01-05", "-05:00:00", 0, 0, false},
      {"blank before offset", "15:15:30", "94-01-05", " 05:00:00", 0, 0, false},
      {"offset hour 24", "15:15:30", "94-01-05", "24:00:00", 0, 0, false},
      {"letters in the date", "16:15:30", "xx-01-05", "05:00:00", 0, 4, true},
      {"month 13", "16:15:30", "94-13-05", "05:00:00", 0, 4, true},
      {"29 February 1995", "16:15:30", "95-02-29", "05:00:00", 0, 4, true},
      // 79 reads as 2079, after the end of the calendar.
      {"year 79", "16:15:30", "79-06-01", "05:00:00", 0, 4, true},
      // The day carry runs off the end of the calendar.
      {"carry past 2078", "23:30:00", "78-12-31", "00:00:00", 50, 5, true},
  };
  for (const StopCase& c : cases) {
    AppMachine m(kStart);
    EXPECT_EQ(m.Run([&] {
      app::SetClockFromTimeCode(core::Literal(c.utc_time), core::Literal(c.utc_date),
                                core::Literal(c.offset), static_cast<std::int16_t>(c.dst));
    }), 255) << c.name;
    const std::string& out = m.console();
    std::size_t stop = out.find(StopLine("Illegal function call"));
    ASSERT_NE(stop, std::string::npos) << c.name << "\n" << out;
    int lines = 0;
    for (std::size_t i = 0; i < stop; ++i) lines += out[i] == '\n';
    EXPECT_EQ(lines, c.lines_printed) << c.name << "\n" << out;
    vpc::DateTime now = m.clock();
    EXPECT_EQ(now.day, 5) << c.name;  // the date is never set
    EXPECT_EQ(now.hour != 10, c.time_set) << c.name;
  }
}

}  // namespace
