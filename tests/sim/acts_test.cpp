// The time service's line format and the calendar rules behind it.
#include "sim/acts_service.h"

#include <gtest/gtest.h>

#include "sim/calendar.h"

namespace {

using sim::ActsService;
using vpc::kMillisecond;
using vpc::kMicrosecond;

std::int64_t Utc(const char* stamp) {
  std::int64_t ns = 0;
  EXPECT_TRUE(sim::ParseUtcTimestamp(stamp, ns)) << stamp;
  return ns / 1'000'000'000;
}

TEST(ActsLine, MatchesThePublishedExample) {
  const std::string line = ActsService::TimeCode(Utc("1990-04-18T21:39:15Z"), {}, 45 * kMillisecond);
  EXPECT_EQ(line, "47999 90-04-18 21:39:15 50 0 +.1 045.0 UTC(NIST) *");
  EXPECT_EQ(line.size(), 50u);
}

TEST(ActsLine, CarriesTheConfiguredFieldsInTheirColumns) {
  sim::ServiceConfig config;
  config.dut1 = "-.3";
  config.leap = 1;
  const std::string line = ActsService::TimeCode(Utc("2000-01-01T00:00:00Z"), config, 4'166'667);
  EXPECT_EQ(line, "51544 00-01-01 00:00:00 00 1 -.3 004.2 UTC(NIST) *");
  EXPECT_EQ(ActsService::TimeCode(Utc("2099-12-31T23:59:59Z"), {}, 0).substr(0, 24), "88068 99-12-31 23:59:59 ");
}

TEST(ActsLine, MsAdvIsTheMarkerAdvanceInMilliseconds) {
  struct Case {
    vpc::Nanos advance;
    const char* field;
  };
  const Case cases[] = {
      {10'000'000'000 / 2400 / 1, "004.2"},   // one character at 2400 bit/s, from the port's own figure
      {8'333'333, "008.3"},                    // 1200 bit/s
      {1'041'667, "001.0"},                    // 9600 bit/s
      {33'333'333, "033.3"},                   // 300 bit/s
      {0, "000.0"},
      {-5 * kMillisecond, "000.0"},
      {2'000'000 * kMicrosecond, "999.9"},     // two seconds do not fit the field
  };
  for (const Case& c : cases) EXPECT_EQ(ActsService::MsAdvField(c.advance), c.field) << c.advance;
}

TEST(ActsLine, DaylightSavingCodeFollowsTheUsRules) {
  struct Case {
    int year, month, day;
    int code;
  };
  const Case cases[] = {
      // 2024: daylight time from 10 March to 3 November; the day of each
      // change reads 51 or 01.
      {2024, 2, 29, 0},  {2024, 3, 1, 60},  {2024, 3, 9, 52},   {2024, 3, 10, 51}, {2024, 3, 11, 50},
      {2024, 3, 31, 50}, {2024, 7, 4, 50},  {2024, 10, 31, 50}, {2024, 11, 1, 3},  {2024, 11, 2, 2},
      {2024, 11, 3, 1},  {2024, 11, 4, 0},  {2024, 11, 30, 0},  {2024, 12, 25, 0}, {2025, 1, 1, 0},
      // Changes on the first possible days: 8 March 2026, 1 November 2026.
      {2026, 3, 1, 58},  {2026, 3, 8, 51},  {2026, 3, 9, 50},   {2026, 10, 31, 50}, {2026, 11, 1, 1},
      {2026, 11, 2, 0},
      // Changes on the last possible days: 14 March 2021, 7 November 2021.
      {2021, 3, 1, 64},  {2021, 3, 14, 51}, {2021, 3, 15, 50},  {2021, 11, 1, 7},  {2021, 11, 7, 1},
      {2021, 11, 8, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim::UsDstCode(sim::DaysFromCivil(c.year, c.month, c.day)), c.code)
        << c.year << "-" << c.month << "-" << c.day;
  // The count drops at 00:00 UTC: the last second of 10 March 2024 still says 51.
  EXPECT_EQ(ActsService::TimeCode(Utc("2024-03-10T23:59:59Z"), {}, 0).substr(24, 2), "51");
  EXPECT_EQ(ActsService::TimeCode(Utc("2024-03-11T00:00:00Z"), {}, 0).substr(24, 2), "50");
}

TEST(Calendar, DatesAndTimeStampsRoundTrip) {
  for (std::int64_t days : {-719468LL, -1LL, 0LL, 11016LL, 19792LL, 47482LL}) {
    int y, m, d;
    sim::CivilFromDays(days, y, m, d);
    EXPECT_EQ(sim::DaysFromCivil(y, m, d), days);
  }
  EXPECT_EQ(sim::WeekdayFromDays(sim::DaysFromCivil(2024, 3, 10)), 0);  // a Sunday
  std::int64_t ns = 0;
  ASSERT_TRUE(sim::ParseUtcTimestamp("2024-03-10T06:59:50.25Z", ns));
  EXPECT_EQ(sim::FormatUtcTimestamp(ns), "2024-03-10T06:59:50.250Z");
  for (const char* bad : {"2024-03-10 06:59:50Z", "2024-03-10T06:59:50", "2024-02-30T00:00:00Z",
                          "2024-03-10T24:00:00Z", "2024-03-10T06:59:50.Z", "2024-3-10T06:59:50Z", ""})
    EXPECT_FALSE(sim::ParseUtcTimestamp(bad, ns)) << bad;
}

}  // namespace
