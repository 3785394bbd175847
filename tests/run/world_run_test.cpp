// Whole runs of the program against the simulated world: the Hayes modem,
// the telephone exchange and the ACTS service, in virtual time. Each run is
// checked by its console bytes, exit status, DOS clock, DTR at the end and
// the restored machine; the ways out that leave the clock alone are in
// ways_out_test.cpp, against a scripted peer and the world alike.
#include <gtest/gtest.h>

#include <string>

#include "sim/world.h"
#include "tests/run/run_texts.h"
#include "tests/support/run_fixture.h"

namespace {

using sim::DialOutcome;
using testing_support::RunOutcome;
using testing_support::SampleSettings;
using vpc::kSecond;

constexpr std::int64_t kNsPerDay = 86400LL * 1000000000LL;
constexpr std::int64_t kNs = 1000000000LL;

using run_texts::kBanner;
using run_texts::kDial;
const std::string kModemOk = "Transmitting: AT\r\nOK\r\nTransmitting: ATE1V1\r\nOK\r\n";

std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  return core::DaysFromCivil(y, mo, d) * kNsPerDay + ((h * 60LL + mi) * 60 + s) * kNs;
}

struct WorldRun {
  RunOutcome out;
  vpc::DateTime true_local;  // what the PC clock should read at the end
  std::int64_t clock_error_ns = 0;
  int attempts = 0;
};

// Runs the program on a PC whose clock starts where the world says, with a
// simulated world on COM2.
WorldRun RunInWorld(sim::WorldConfig world, const std::string& settings = SampleSettings(),
                    const std::string& tail = "") {
  const std::int64_t utc0 = *world.utc_start_ns;
  testing_support::RunFixture f(vpc::DateTimeFromNanos(sim::PcLocalNanos(world, utc0)));
  f.Settings(settings);
  sim::World w(world, utc0, nullptr);
  f.machine().AttachLine(2, &w);
  WorldRun r;
  r.out = f.Run(tail);
  sim::WorldConfig truth = world;
  truth.pc.error_s = 0;
  std::int64_t true_local = sim::PcLocalNanos(truth, utc0 + f.machine().Now());
  r.true_local = vpc::DateTimeFromNanos(true_local);
  r.clock_error_ns = f.machine().DosClockWallNanos() - true_local;
  r.attempts = w.attempts();
  f.machine().AttachLine(2, nullptr);
  return r;
}

sim::WorldConfig WorldAt(std::int64_t utc) {
  sim::WorldConfig w = sim::DefaultWorld();
  w.utc_start_ns = utc;
  return w;
}

void ExpectClockSet(const WorldRun& r) {
  EXPECT_EQ(r.out.result.status, 0);
  EXPECT_TRUE(r.out.console.ends_with("Time and Date have been set\r\n\r\n")) << r.out.console;
  // Set on the marker's second; only the program's own reaction time after
  // the marker arrived is left, and the timer tick DOS rounds the time set
  // down to while the timer keeps its phase (within one tick either side).
  constexpr std::int64_t kTick = 54925494;  // 86400 s / 0x1800B0
  EXPECT_GE(r.clock_error_ns, -10 * vpc::kMillisecond - kTick);
  EXPECT_LE(r.clock_error_ns, kTick);
  EXPECT_FALSE(r.out.dtr);
  EXPECT_TRUE(r.out.result.restored) << r.out.result.differences;
}

TEST(WorldRun, SetsTheClockFromA2026TimeCode) {
  WorldRun r = RunInWorld(WorldAt(Utc(2026, 12, 16, 15, 0, 0)));
  ExpectClockSet(r);
  // The PC started 97.4 s slow; the first time code after connecting is
  // the one that counts.
  const std::string& c = r.out.console;
  std::string head = kBanner + kModemOk + "Dialing ACTS\r\n\r\n" + kDial + "\r\r\nCONNECT 2400\r\r\n" +
                     "From NIST Automated Computer Time Service (ACTS):\r\n\r\n61390 26-12-16 15:00:";
  ASSERT_TRUE(c.starts_with(head)) << c;
  std::string sec = c.substr(head.size(), 2);
  std::string rest = " 00 0 +.1 004.2 UTC(NIST) *\r\n\r\nUTC:         15:00:" + sec +
                     "\r\nUTC Offset: -05:00:00\r\nLocal Time:  10:00:" + sec + " (System Time was: 09:58:";
  EXPECT_EQ(c.substr(head.size() + 2, rest.size()), rest) << c;
  EXPECT_NE(c.find(")\r\n\r\nUTC Date:    12-16-26\r\nLocal Date:  12-16-2026\r\n\r\n"), std::string::npos);
  EXPECT_EQ(r.out.clock.year, 2026);
  EXPECT_EQ(r.out.clock.day, 16);
  EXPECT_EQ(r.out.clock.hour, 10);
}

TEST(WorldRun, FailedAttemptsThenAConnection) {
  sim::WorldConfig w = WorldAt(Utc(2026, 12, 16, 15, 0, 0));
  w.exchange.outcomes = {DialOutcome::kBusy, DialOutcome::kNoAnswer, DialOutcome::kNoDialTone,
                         DialOutcome::kSilent, DialOutcome::kConnect};
  WorldRun r = RunInWorld(w);
  ExpectClockSet(r);
  EXPECT_EQ(r.attempts, 5);
  const std::string retry = "\r\n No Connection - retry ";
  const std::string& c = r.out.console;
  std::string dialing = "Dialing ACTS\r\n\r\n" + kDial + "\r\r\n";
  std::string expected = kBanner + kModemOk + dialing + "BUSY\r" + retry + "1 \r\n\r\n" + dialing + "NO CARRIER\r" +
                         retry + "2 \r\n\r\n" + dialing + "NO DIAL TONE\r" + retry + "3 \r\n\r\n" + dialing +
                         "" + retry + "4 \r\n\r\n" + dialing + "CONNECT 2400\r\r\n";
  EXPECT_TRUE(c.starts_with(expected)) << c;
}

TEST(WorldRun, At300BitsTheShortCodeSetsNoClock) {
  // Below 1200 bit/s the service sends only its short code, which the
  // program does not take: the call ends without a clock set.
  std::string settings = SampleSettings();
  settings.replace(settings.find("2400"), 4, "300");
  WorldRun r = RunInWorld(WorldAt(Utc(2026, 12, 16, 15, 0, 0)), settings);
  EXPECT_NE(r.out.console.find("CONNECT 300\r"), std::string::npos) << r.out.console;
  EXPECT_EQ(r.out.console.find("UTC:"), std::string::npos) << r.out.console;
  EXPECT_EQ(r.out.result.status, 4);  // no valid time code
  EXPECT_TRUE(r.out.result.restored) << r.out.result.differences;
  EXPECT_EQ(r.clock_error_ns / kSecond, -97);
}

TEST(WorldRun, At9600BitsA2400ModemNeverAnswers) {
  // The world's modem is a 2400 bit/s one: at 9600 what each side sends
  // reaches the other garbled, so no OK ever comes and the program gives up
  // on the modem without dialling.
  std::string settings = SampleSettings();
  settings.replace(settings.find("2400"), 4, "9600");
  WorldRun r = RunInWorld(WorldAt(Utc(2026, 12, 16, 15, 0, 0)), settings);
  std::string tries;
  for (int i = 0; i < 5; ++i) tries += "Transmitting: AT\r\nTIMEOUT\r\n";
  EXPECT_EQ(r.out.console, kBanner + tries + "No response from modem.\r\n");
  EXPECT_EQ(r.out.result.status, 2);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_TRUE(r.out.dtr);  // as after any modem that never answers
  EXPECT_TRUE(r.out.result.restored) << r.out.result.differences;
  EXPECT_EQ(r.clock_error_ns / kSecond, -97);
}

TEST(WorldRun, RunStartingJustBeforeMidnight) {
  // The PC clock is right and passes midnight while the modem dials: the
  // readers' time limits count across midnight, and the new date is the
  // local one, one day after the PC's date at start.
  sim::WorldConfig w = WorldAt(Utc(2027, 1, 1, 4, 59, 52));
  w.pc.error_s = 0;
  WorldRun r = RunInWorld(w);
  ExpectClockSet(r);
  EXPECT_NE(r.out.console.find("UTC Date:    01-01-27\r\nLocal Date:  01-01-2027\r\n"), std::string::npos)
      << r.out.console;
  EXPECT_EQ(r.out.clock.year, 2027);
  EXPECT_EQ(r.out.clock.month, 1);
  EXPECT_EQ(r.out.clock.day, 1);
  EXPECT_EQ(r.out.clock.hour, 0);
}

TEST(WorldRun, DaylightSavingTimeStartsThatDay) {
  // 8 March 2026, the second Sunday: daylight time from 02:00 local, and the
  // service's code reads 51 all that UTC day.
  WorldRun r = RunInWorld(WorldAt(Utc(2026, 3, 8, 17, 30, 0)));
  ExpectClockSet(r);
  EXPECT_NE(r.out.console.find(" 51 0 +.1 004.2 UTC(NIST) *\r\n"), std::string::npos) << r.out.console;
  EXPECT_NE(r.out.console.find("UTC Offset: -05:00:00 (Daylight Savings in effect, +1 hr)\r\nLocal Time:  13:30:"),
            std::string::npos)
      << r.out.console;
  EXPECT_EQ(r.out.clock.hour, 13);
}

TEST(WorldRun, WeekdayGateWithTheWorld) {
  // 16 December 2026 is a Wednesday (4).
  WorldRun no = RunInWorld(WorldAt(Utc(2026, 12, 16, 15, 0, 0)), SampleSettings("2", 1), "1 7");
  EXPECT_EQ(no.out.console, kBanner + "Not specified day. Call not made.\r\n");
  EXPECT_GT(no.out.ended_at, 900 * vpc::kMillisecond);
  WorldRun yes = RunInWorld(WorldAt(Utc(2026, 12, 16, 15, 0, 0)), SampleSettings(), "4");
  ExpectClockSet(yes);
}

TEST(WorldRun, DaylightSavingAroundEachChange) {
  // The PC keeps US Eastern time; the service sends its own codes. The clock
  // must be right in the count-down days and on either side of each change.
  struct Case {
    int y, mo, d, h, mi, s;
    bool daylight;
  } cases[] = {
      {2024, 3, 1, 15, 0, 0, false},    // code 60: counting down, standard time
      {2024, 3, 9, 15, 0, 0, false},    // 52
      {2026, 3, 8, 4, 0, 0, false},     // 51, the evening before locally
      {2026, 3, 8, 6, 59, 40, false},   // 51, 01:59:40 standard
      {2026, 3, 8, 7, 0, 20, true},     // 51, 03:00:20 daylight
      {2026, 3, 9, 3, 0, 0, true},      // 50
      {2024, 11, 2, 15, 0, 0, true},    // 02: counting down, daylight time
      {2026, 11, 1, 3, 0, 0, true},     // 01, the evening before locally
      {2026, 11, 1, 5, 59, 40, true},   // 01, 01:59:40 daylight
      {2026, 11, 1, 6, 0, 20, false},   // 01, 01:00:20 standard
      {2026, 11, 2, 3, 0, 0, false},    // 00
  };
  for (const Case& c : cases) {
    sim::WorldConfig w = WorldAt(Utc(c.y, c.mo, c.d, c.h, c.mi, c.s));
    w.pc.error_s = 0;
    WorldRun r = RunInWorld(w);
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                 std::to_string(c.h) + ":" + std::to_string(c.mi));
    ExpectClockSet(r);
    EXPECT_EQ(r.out.console.find("(Daylight Savings in effect, +1 hr)") != std::string::npos, c.daylight)
        << r.out.console;
  }
}

}  // namespace
