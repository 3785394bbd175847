// Whole runs of the program on the virtual PC, with a scripted far end of
// the line: the settings and weekday stops, fatal stops, the clock set from
// time codes (garbled, daylight saving, midnight) and what the far end may
// send; the console bytes, the exit status, the DOS clock, DTR at the end
// and the restored machine. The ways out that leave the clock alone are run
// against this peer and the world alike in ways_out_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/run/run_texts.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scripted_peer.h"

namespace {

using testing_support::RunFixture;
using testing_support::RunOutcome;
using testing_support::SampleSettings;
using testing_support::ScriptedPeer;
using vpc::kMillisecond;
using vpc::kSecond;

using run_texts::kBanner;
using run_texts::kDial;
using run_texts::Transmit;
// 16 December 2026, 15:00:10 UTC, standard time.
const std::string kTimeCode = "61390 26-12-16 15:00:10 00 0 +.1 045.0 UTC(NIST) *";
// The line of the second before, which a line needs to be used.
const std::string kTimeCodeBefore = "61390 26-12-16 15:00:09 00 0 +.1 045.0 UTC(NIST) *";

// A modem that answers both commands and connects.
void GoodModem(ScriptedPeer& peer) {
  peer.Reply("AT\r\n", "\r\nOK\r\n", 20 * kMillisecond);
  peer.Reply("ATE1V1\r\n", "\r\nOK\r\n", 20 * kMillisecond);
}

TEST(ScriptedRun, NoSettingsFileEndsAtOnce) {
  for (const vpc::MemoryFile& file : {vpc::MemoryFile{"", false, true}, vpc::MemoryFile{"2\r\n", true}}) {
    RunFixture f;
    if (!file.content.empty() || file.directory) f.machine().AddFile("MODEMCLK.CFG", file);
    RunOutcome out = f.Run();
    EXPECT_EQ(out.result.status, 1);
    EXPECT_EQ(out.console, kBanner + "Can't find MODEMCLK.CFG\r\n");
    EXPECT_TRUE(out.result.restored);
    EXPECT_LT(out.ended_at, kSecond);
  }
}

TEST(ScriptedRun, SettingsEndingEarlyStopWithoutPrompt) {
  RunFixture f;
  f.Settings("2\r\n0\r\n2400\r\n");
  RunOutcome out = f.Run("246");
  EXPECT_EQ(out.result.status, 255);
  EXPECT_TRUE(out.console.starts_with(kBanner + "\r\nInput past end of file in module MODEMCLK at address "));
  EXPECT_TRUE(out.console.ends_with("\r\n"));
  EXPECT_EQ(out.console.find("Hit any key"), std::string::npos);
}

TEST(ScriptedRun, FatalStopOnTheConsoleWaitsForAKey) {
  vpc::MachineOptions o;
  o.stdin_is_console = o.stdout_is_console = true;
  RunFixture f(o);
  f.Settings("");
  f.machine().QueueKeysAt(2 * kSecond, "x");
  RunOutcome out = f.Run();
  EXPECT_EQ(out.result.status, 255);
  EXPECT_EQ(f.machine().screen_clears(), 1);
  EXPECT_TRUE(out.console.starts_with(kBanner + "\r\nInput past end of file in module MODEMCLK at address "));
  EXPECT_TRUE(out.console.ends_with("\r\n\r\nHit any key to return to system\r\n")) << out.console;
  EXPECT_GE(out.ended_at, 2 * kSecond);
}

TEST(ScriptedRun, NotACallDayWaitsTheExitPauseWithoutTouchingThePort) {
  RunFixture f(vpc::DateTime{2026, 12, 13, 10, 0, 0, 0});  // a Sunday
  f.Settings(SampleSettings("2", 5));
  f.machine().trace().CollectInMemory();
  RunOutcome out = f.Run("246");
  EXPECT_EQ(out.result.status, 0);
  EXPECT_EQ(out.console, kBanner + "Not specified day. Call not made.\r\n");
  // 5 seconds of 18 ticks: 90 ticks, about 4.94 s.
  EXPECT_GT(out.ended_at, 4900 * kMillisecond);
  EXPECT_LT(out.ended_at, 5000 * kMillisecond);
  EXPECT_EQ(f.machine().trace().collected().find("\"event\":\"vector\""), std::string::npos);
}

TEST(ScriptedRun, CallDaysInTheTail) {
  struct Case {
    std::string tail;
    bool calls;  // on Wednesday 16 December 2026
  } cases[] = {{"246", true}, {"2-6", false}, {"089", false}, {"WED", false}, {"1 7", false}, {"4", true},
               {"   ", true}};
  for (const Case& c : cases) {
    RunFixture f;
    f.Settings(SampleSettings());
    RunOutcome out = f.Run(c.tail);
    EXPECT_EQ(out.console.find("Not specified day") == std::string::npos, c.calls) << "tail '" << c.tail << "'";
    // Nothing answers on the line: a call made ends as an unanswered modem.
    EXPECT_EQ(out.result.status, c.calls ? 2 : 0);
  }
}

TEST(ScriptedRun, AcceptedTimeCodeSetsTheClock) {
  RunFixture f;
  f.Settings(SampleSettings());
  ScriptedPeer peer;
  GoodModem(peer);
  peer.Reply(kDial + "\r\n", kDial + "\r\r\nCONNECT 2400\r\n", 3 * kSecond);
  peer.Expect(kDial + "\r\n")
      .Carrier(true, 3 * kSecond)
      .Send("National Institute of Standards and Technology\r\n", 200 * kMillisecond)
      .Send("partial line *\r\n", 300 * kMillisecond)
      .Send(kTimeCodeBefore + "\r\n", kSecond)
      .Send(kTimeCode + "\r\n", kSecond);
  f.machine().AttachLine(2, &peer);
  RunOutcome out = f.Run();
  std::string head = kBanner + Transmit("AT", "OK") + Transmit("ATE1V1", "OK") + "Dialing ACTS\r\n\r\n" + kDial +
                     "\r\r\nCONNECT 2400\r\r\n" + "From NIST Automated Computer Time Service (ACTS):\r\n\r\n" +
                     kTimeCode + "\r\n\r\n" + "UTC:         15:00:10\r\n" + "UTC Offset: -05:00:00\r\n" +
                     "Local Time:  10:00:10 (System Time was: 10:00:";
  ASSERT_TRUE(out.console.starts_with(head)) << out.console;
  EXPECT_TRUE(out.console.ends_with(")\r\n\r\nUTC Date:    12-16-26\r\nLocal Date:  12-16-2026\r\n\r\n"
                                    "Time and Date have been set\r\n\r\n"))
      << out.console;
  EXPECT_EQ(out.result.status, 0);
  EXPECT_EQ(out.clock.year, 2026);
  EXPECT_EQ(out.clock.month, 12);
  EXPECT_EQ(out.clock.day, 16);
  EXPECT_EQ(out.clock.hour, 10);
  EXPECT_EQ(out.clock.minute, 0);
  EXPECT_EQ(out.clock.second, 10);
  EXPECT_FALSE(out.dtr);
  EXPECT_TRUE(out.result.restored) << out.result.differences;
}

TEST(ScriptedRun, FatalStopWithThePortOpenHangsUpAndRestoresTheMachine) {
  RunFixture f;
  f.Settings(SampleSettings());
  // 1 January 1980, 03:00 UTC: five hours behind, the local date falls before
  // the first date DOS keeps, which is found before the clock is touched.
  const std::string early = "44239 80-01-01 03:00:00 00 0 +.1 045.0 UTC(NIST) *";
  ScriptedPeer peer;
  GoodModem(peer);
  peer.Reply(kDial + "\r\n", "\r\nCONNECT 2400\r\n", 3 * kSecond);
  peer.Expect(kDial + "\r\n")
      .Carrier(true, 3 * kSecond)
      .Send("44239 80-01-01 02:59:59 00 0 +.1 045.0 UTC(NIST) *\r\n", 4 * kSecond)
      .Send(early + "\r\n", kSecond);
  f.machine().AttachLine(2, &peer);
  RunOutcome out = f.Run();
  EXPECT_EQ(out.result.status, 255);
  EXPECT_NE(out.console.find(early + "\r\n\r\n\r\nIllegal function call in module MODEMCLK at address "),
            std::string::npos)
      << out.console;
  EXPECT_EQ(out.clock.hour, 10) << "the clock is left alone";
  EXPECT_FALSE(out.dtr) << "the modem must not hold the call";
  EXPECT_TRUE(out.result.restored) << out.result.differences;
}

TEST(ScriptedRun, SettingsNoCallCanUseStopBeforeThePortOpens) {
  struct Case {
    const char* what;
    std::string settings;
  } cases[] = {
      {"a bare number offset", "2\r\n0\r\n2400\r\nE1V1\r\n" + kDial + "\r\n5\r\n1\r\n0\r\n"},
      {"a rate above 115200", "2\r\n0\r\n230400\r\nE1V1\r\n" + kDial + "\r\n05:00:00\r\n1\r\n0\r\n"},
      {"rate 0", "2\r\n0\r\n0\r\nE1V1\r\n" + kDial + "\r\n05:00:00\r\n1\r\n0\r\n"},
      {"a negative rate", "2\r\n0\r\n-2400\r\nE1V1\r\n" + kDial + "\r\n05:00:00\r\n1\r\n0\r\n"},
      {"rate 1, divisor too big", "2\r\n0\r\n1\r\nE1V1\r\n" + kDial + "\r\n05:00:00\r\n1\r\n0\r\n"},
  };
  for (const Case& c : cases) {
    RunFixture f;
    f.Settings(c.settings);
    f.machine().trace().CollectInMemory();
    ScriptedPeer peer;
    f.machine().AttachLine(2, &peer);
    RunOutcome out = f.Run();
    EXPECT_EQ(out.result.status, 255) << c.what;
    EXPECT_TRUE(out.console.starts_with(kBanner + "\r\nIllegal function call in module MODEMCLK at address "))
        << c.what << "\n" << out.console;
    EXPECT_EQ(f.machine().trace().collected().find("\"event\":\"vector\""), std::string::npos) << c.what;
    EXPECT_LT(out.ended_at, kSecond) << c.what;
  }
}

// A time-code line for a UTC moment, with the MJD the service writes.
std::string TimeCodeAt(int year, int month, int day, const std::string& time, const std::string& dst) {
  char head[32];
  std::snprintf(head, sizeof head, "%05ld %02d-%02d-%02d ", static_cast<long>(core::DaysFromCivil(year, month, day) + 40587),
                year % 100, month, day);
  return head + time + " " + dst + " 0 +.1 045.0 UTC(NIST) *";
}

// The line for a UTC moment, preceded by the line of the second before, as
// the service sends them and as a line needs to be used.
std::vector<std::string> TimeCodePairAt(int year, int month, int day, const std::string& time,
                                        const std::string& dst) {
  const int h = std::stoi(time.substr(0, 2)), m = std::stoi(time.substr(3, 2)), sec = std::stoi(time.substr(6, 2));
  const long long at = (core::DaysFromCivil(year, month, day) * 86400LL) + (h * 60 + m) * 60 + sec - 1;
  int y0, mo0, d0;
  core::CivilFromDays(at / 86400, y0, mo0, d0);
  char before[16];
  std::snprintf(before, sizeof before, "%02lld:%02lld:%02lld", at % 86400 / 3600, at % 3600 / 60, at % 60);
  return {TimeCodeAt(y0, mo0, d0, before, dst), TimeCodeAt(year, month, day, time, dst)};
}

// A good modem that connects, then the service's lines one second apart.
void ConnectAndSend(ScriptedPeer& peer, const std::vector<std::string>& lines) {
  GoodModem(peer);
  peer.Reply(kDial + "\r\n", "\r\nCONNECT 2400\r\n", 3 * kSecond);
  peer.Expect(kDial + "\r\n").Carrier(true, 3 * kSecond);
  for (const std::string& line : lines) peer.Send(line + "\r\n", kSecond);
}

TEST(ScriptedRun, GarbledLinesNeverSetTheClock) {
  // Each garbled line is 50 characters ending in the marker, as noise can
  // leave a line: a byte lost and another put in, or digits changed.
  const std::string good = TimeCodeAt(2026, 12, 16, "15:00:19", "00");
  const std::vector<std::string> garbled = {
      TimeCodeAt(2026, 12, 16, "15:00:10", "00").replace(0, 5, "61392"),           // MJD of another day
      TimeCodeAt(2026, 12, 16, "15:00:11", "00").replace(9, 2, "14"),              // month 14
      TimeCodeAt(2026, 12, 16, "15:00:12", "00").replace(15, 8, "1:500:12"),       // a byte moved
      TimeCodeAt(2026, 12, 16, "15:00:13", "00").replace(15, 2, "75"),             // hour 75
      TimeCodeAt(2026, 12, 16, "15:00:14", "00").replace(24, 2, "5\x1b"),          // an ESC in the code
      TimeCodeAt(2026, 12, 16, "15:00:15", "00").replace(39, 9, "UTC(N\x1b[2J"),   // a screen clear
      TimeCodeAt(2026, 12, 16, "15:00:16", "00").replace(5, 1, "9"),               // a digit for a blank
  };
  std::vector<std::string> lines = garbled;
  // An intact line can still name a wrong moment (a digit lost and another
  // put in): the true line after it does not follow it, so it is not used.
  lines.push_back(TimeCodeAt(2026, 12, 16, "15:30:17", "00"));
  lines.push_back(TimeCodeAt(2026, 12, 16, "15:00:18", "00"));
  lines.push_back(good);
  RunFixture f;
  f.Settings(SampleSettings());
  ScriptedPeer peer;
  ConnectAndSend(peer, lines);
  f.machine().AttachLine(2, &peer);
  RunOutcome out = f.Run();
  ASSERT_EQ(out.result.status, 0) << out.console;
  EXPECT_NE(out.console.find("CONNECT 2400\r\r\nFrom NIST Automated Computer Time Service (ACTS):\r\n\r\n" + good +
                             "\r\n\r\nUTC:         15:00:19\r\n"),
            std::string::npos)
      << out.console;
  EXPECT_EQ(out.clock.hour, 10);
  EXPECT_EQ(out.clock.minute, 0);
  EXPECT_EQ(out.clock.second, 19);
}

TEST(ScriptedRun, DaylightSavingCountDownAndChangeDays) {
  // US Eastern time, five hours behind UTC. In 2024 daylight time began on
  // Sunday 10 March (the code reads 51 that day) and ended on Sunday
  // 3 November (the code reads 01 that day).
  struct Case {
    int month, day;
    const char* utc;
    const char* code;
    bool daylight;
    const char* local;  // hh:mm:ss mm-dd-yyyy
  } cases[] = {
      {3, 1, "15:00:00", "60", false, "10:00:00 03-01-2024"},   // counting down: still standard
      {3, 9, "15:00:00", "52", false, "10:00:00 03-09-2024"},
      {3, 10, "03:00:00", "51", false, "22:00:00 03-09-2024"},  // the evening before, locally
      {3, 10, "06:59:59", "51", false, "01:59:59 03-10-2024"},  // the last standard second
      {3, 10, "07:00:00", "51", true, "03:00:00 03-10-2024"},   // the first daylight second
      {3, 11, "03:00:00", "50", true, "23:00:00 03-10-2024"},
      {11, 2, "15:00:00", "02", true, "11:00:00 11-02-2024"},   // counting down: still daylight
      {11, 3, "03:00:00", "01", true, "23:00:00 11-02-2024"},
      {11, 3, "05:59:59", "01", true, "01:59:59 11-03-2024"},   // the last daylight second
      {11, 3, "06:00:00", "01", false, "01:00:00 11-03-2024"},  // the first standard second
      {11, 4, "03:00:00", "00", false, "22:00:00 11-03-2024"},
  };
  for (const Case& c : cases) {
    RunFixture f(vpc::DateTime{2024, c.month, c.day, 12, 0, 0, 0});
    f.Settings(SampleSettings());
    ScriptedPeer peer;
    ConnectAndSend(peer, TimeCodePairAt(2024, c.month, c.day, c.utc, c.code));
    f.machine().AttachLine(2, &peer);
    RunOutcome out = f.Run();
    const std::string what = std::to_string(c.month) + "/" + std::to_string(c.day) + " " + c.utc;
    ASSERT_EQ(out.result.status, 0) << what << "\n" << out.console;
    const std::string note = c.daylight ? " (Daylight Savings in effect, +1 hr)" : "";
    const std::string local = c.local;
    EXPECT_NE(out.console.find("UTC Offset: -05:00:00" + note + "\r\nLocal Time:  " + local.substr(0, 8) + " "),
              std::string::npos)
        << what << "\n" << out.console;
    EXPECT_NE(out.console.find("Local Date:  " + local.substr(9) + "\r\n"), std::string::npos) << what;
    char set[32];
    std::snprintf(set, sizeof set, "%02d:%02d:%02d %02d-%02d-%04d", out.clock.hour, out.clock.minute,
                  out.clock.second, out.clock.month, out.clock.day, out.clock.year);
    EXPECT_EQ(std::string(set), local) << what;
  }
}

TEST(ScriptedRun, MidnightWhileTheReportIsShownGivesTheNewDate) {
  // A slow console holds the report back for seconds after the time is set
  // to 23:59:58: the clock passes midnight before the date is set, and the
  // date must be the one that has begun.
  vpc::MachineOptions o;
  o.dos_clock_start = vpc::DateTime{2026, 12, 16, 23, 58, 0, 0};
  o.console_byte_cost = 20 * kMillisecond;
  RunFixture f(o);
  f.Settings(SampleSettings());
  ScriptedPeer peer;
  ConnectAndSend(peer, TimeCodePairAt(2026, 12, 17, "04:59:58", "00"));
  f.machine().AttachLine(2, &peer);
  RunOutcome out = f.Run();
  ASSERT_EQ(out.result.status, 0) << out.console;
  EXPECT_NE(out.console.find("Local Time:  23:59:58 "), std::string::npos) << out.console;
  EXPECT_EQ(out.clock.year, 2026);
  EXPECT_EQ(out.clock.month, 12);
  EXPECT_EQ(out.clock.day, 17);
  EXPECT_EQ(out.clock.hour, 0);
}

TEST(ScriptedRun, ControlBytesFromTheLineShowAsDots) {
  // The far end sends a screen clear, a bell and a keyboard redefinition
  // (ANSI.SYS) in its reply: none of them may reach the screen as they are.
  RunFixture f;
  f.Settings(SampleSettings());
  ScriptedPeer peer;
  GoodModem(peer);
  peer.Reply(kDial + "\r\n", "\r\n\x1b[2J\x07\x1b[65;\"DIR\";13pCONNECT 2400\x01\r\n", 3 * kSecond);
  peer.Expect(kDial + "\r\n")
      .Carrier(true, 3 * kSecond)
      .Send(kTimeCodeBefore + "\r\n", kSecond)
      .Send(kTimeCode + "\r\n", kSecond);
  f.machine().AttachLine(2, &peer);
  RunOutcome out = f.Run();
  EXPECT_EQ(out.result.status, 0);
  EXPECT_NE(out.console.find("Dialing ACTS\r\n\r\n.[2J..[65;\"DIR\";13PCONNECT 2400.\r\r\nFrom NIST"), std::string::npos)
      << out.console;
  EXPECT_EQ(out.console.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.console.find('\x07'), std::string::npos);
}

}  // namespace
