// The Hayes modem on its own: a fake computer on the cable and a fake
// telephone line behind it.
#include "sim/modem.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/sim/fake_port.h"

namespace {

using sim::CallPlan;
using sim::DialOutcome;
using sim_test::FakePort;
using sim_test::kMillisecond;
using sim_test::kSecond;
using sim_test::Nanos;

class FakeLine : public sim::PhoneLine {
 public:
  CallPlan plan{DialOutcome::kConnect, 2 * kSecond};
  std::vector<std::string> numbers;
  int connected = 0;
  int ended = 0;
  std::string to_far_end;

  CallPlan PlaceCall(const std::string& number) override {
    numbers.push_back(number);
    return plan;
  }
  void CallConnected() override { ++connected; }
  void ToFarEnd(std::uint8_t byte) override { to_far_end.push_back(static_cast<char>(byte)); }
  void CallEnded() override { ++ended; }
};

struct Rig {
  explicit Rig(sim::ModemConfig config = {}, CallPlan plan = {DialOutcome::kConnect, 2 * kSecond}) {
    line.plan = plan;
    modem = std::make_unique<sim::Modem>(config, sim::FaultConfig{}, 1, line);
    port.Plug(*modem);
  }
  // Dials and runs until the call is up.
  void Connect() {
    port.Command("ATDT5\r\n", 5 * kSecond);
    ASSERT_TRUE(modem->on_line());
    port.Take();
  }
  FakeLine line;
  FakePort port;
  std::unique_ptr<sim::Modem> modem;
};

TEST(Modem, AnswersCommandLinesAsAHayesModemDoes) {
  struct Case {
    const char* name;
    std::string typed;
    std::string expected;
  };
  const Case cases[] = {
      {"plain AT", "AT\r\n", "AT\r\r\nOK\r\n"},
      {"lower case", "at\r\n", "at\r\r\nOK\r\n"},
      {"echo off", "ATE0\r\nAT\r\n", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
      {"numeric results", "ATV0\r\nAT\r\nATJ\r\n", "ATV0\r0\rAT\r0\rATJ\r4\r"},
      {"quiet", "ATQ1\r\nAT\r\nATJ\r\n", "ATQ1\rAT\rATJ\r"},
      {"unknown command", "ATJ\r\n", "ATJ\r\r\nERROR\r\n"},
      {"an error rejects the whole line", "ATE0J\r\nAT\r\n", "ATE0J\r\r\nERROR\r\nAT\r\r\nOK\r\n"},
      {"value out of range", "ATX5\r\nATS7=256\r\nATS40=1\r\n",
       "ATX5\r\r\nERROR\r\nATS7=256\r\r\nERROR\r\nATS40=1\r\r\nERROR\r\n"},
      {"S-register set and query", "ATS7=45\r\nATS7?\r\nATS8?\r\n",
       "ATS7=45\r\r\nOK\r\nATS7?\r\r\n045\r\n\r\nOK\r\nATS8?\r\r\n002\r\n\r\nOK\r\n"},
      {"ATZ returns to the stored profile", "ATE0V0\r\nATZ\r\nAT\r\n", "ATE0V0\r0\r\r\nOK\r\nAT\r\r\nOK\r\n"},
      {"AT&W stores the profile for ATZ", "ATE0&W\r\nATE1\r\nATZ\r\nAT\r\n", "ATE0&W\r\r\nOK\r\n\r\nOK\r\nATZ\r\r\nOK\r\n\r\nOK\r\n"},
      {"AT&F restores the factory profile", "ATE0&W\r\nAT&F\r\nAT\r\n", "ATE0&W\r\r\nOK\r\n\r\nOK\r\nAT\r\r\nOK\r\n"},
      {"text before AT is passed over", "xyz\rAT\r\n", "xyz\rAT\r\r\nOK\r\n"},
      {"backspace edits the line", "ATJ\bE1\r\n", "ATJ\bE1\r\r\nOK\r\n"},
      {"blanks and common settings", "AT E1 L2 M0 &C1 &D2 &K0 X4\r\n", "AT E1 L2 M0 &C1 &D2 &K0 X4\r\r\nOK\r\n"},
      {"A/ repeats the last line", "ATS7?\r\nA/", "ATS7?\r\r\n030\r\n\r\nOK\r\nA/\r\n030\r\n\r\nOK\r\n"},
      {"ATI3 identifies the modem", "ATI3\r\n", "ATI3\r\r\nSIM-2400 Hayes-compatible modem\r\n\r\nOK\r\n"},
      {"ATO without a call", "ATO\r\n", "ATO\r\r\nERROR\r\n"},
      {"over-long line", "AT" + std::string(300, 'L') + "\r\nAT\r\n",
       "AT" + std::string(300, 'L') + "\r\r\nERROR\r\nAT\r\r\nOK\r\n"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.port.Command(c.typed, 5 * kSecond);
    EXPECT_EQ(rig.port.Received(), c.expected) << c.name;
  }
}

TEST(Modem, PowersUpReadyWithDcdFollowingTheCarrier) {
  Rig rig;
  EXPECT_TRUE(rig.port.dsr());
  EXPECT_TRUE(rig.port.cts());
  EXPECT_FALSE(rig.port.dcd());
  rig.port.Command("AT&C0\r\n");
  EXPECT_TRUE(rig.port.dcd());
  rig.port.Command("AT&C1\r\n");
  EXPECT_FALSE(rig.port.dcd());
}

TEST(Modem, ASilentModemSaysNothing) {
  sim::ModemConfig config;
  config.silent = true;
  Rig rig(config);
  rig.port.Command("AT\r\nATDT5\r\n", 60 * kSecond);
  EXPECT_EQ(rig.port.Received(), "");
  EXPECT_TRUE(rig.line.numbers.empty());
}

// Time from the CR of the dial line to the first byte of the result.
TEST(Modem, ReportsEachDialOutcomeAfterARealisticDelay) {
  struct Case {
    std::string line;
    CallPlan plan;
    std::string result;
    Nanos after;  // when the result is handed over, counted from the CR
  };
  // Dial tone 0.5 s, then 140 ms per tone digit (S11 = 70 ms tone + gap).
  const Nanos one_digit = 500 * kMillisecond + 140 * kMillisecond;
  const Case cases[] = {
      {"ATDT5", {DialOutcome::kConnect, 2 * kSecond}, "CONNECT 2400", one_digit + 2 * kSecond},
      {"ATX0DT5", {DialOutcome::kConnect, 2 * kSecond}, "CONNECT", one_digit + 2 * kSecond},
      {"ATDT5,5", {DialOutcome::kConnect, 2 * kSecond}, "CONNECT 2400", one_digit + 2 * kSecond + 140 * kMillisecond + 2 * kSecond},
      {"ATS8=5DT5,,5", {DialOutcome::kConnect, 2 * kSecond}, "CONNECT 2400", one_digit + 2 * kSecond + 140 * kMillisecond + 10 * kSecond},
      {"ATDP3", {DialOutcome::kConnect, 2 * kSecond}, "CONNECT 2400", 500 * kMillisecond + 1050 * kMillisecond + 2 * kSecond},
      {"ATDT(5)-5 5", {DialOutcome::kConnect, 0}, "CONNECT 2400", one_digit + 2 * 140 * kMillisecond},
      {"ATDT5", {DialOutcome::kBusy, 1500 * kMillisecond}, "BUSY", one_digit + 1500 * kMillisecond},
      {"ATX2DT5", {DialOutcome::kBusy, 1500 * kMillisecond}, "NO CARRIER", one_digit + 1500 * kMillisecond},
      {"ATDT5", {DialOutcome::kNoAnswer, 0}, "NO CARRIER", one_digit + 30 * kSecond},
      {"ATS7=10DT5", {DialOutcome::kNoAnswer, 0}, "NO CARRIER", one_digit + 10 * kSecond},
      {"ATDT@5", {DialOutcome::kNoAnswer, 0}, "NO ANSWER", one_digit + 30 * kSecond},
      {"ATDT5", {DialOutcome::kConnect, 40 * kSecond}, "NO CARRIER", one_digit + 30 * kSecond},
      {"ATDT5", {DialOutcome::kNoDialTone, 0}, "NO DIAL TONE", 2 * kSecond},
      {"ATX3DT5", {DialOutcome::kNoDialTone, 0}, "NO CARRIER", 2 * kSecond},
  };
  for (const Case& c : cases) {
    Rig rig({}, c.plan);
    rig.port.Type(c.line + "\r\n");
    rig.port.RunFor(60 * kSecond);
    const auto& bytes = rig.port.bytes();
    const std::size_t echo = c.line.size() + 1;
    ASSERT_GT(bytes.size(), echo) << c.line;
    const Nanos cr_arrived = rig.port.CharacterTime() * static_cast<Nanos>(echo);
    EXPECT_EQ(bytes[echo].handed - cr_arrived, c.after) << c.line;
    EXPECT_EQ(rig.port.Received().substr(echo), "\r\n" + c.result + "\r\n") << c.line;
    const bool connected = c.result.rfind("CONNECT", 0) == 0;
    EXPECT_EQ(rig.port.dcd(), connected) << c.line;
    EXPECT_EQ(rig.modem->off_hook(), connected) << c.line;
    EXPECT_EQ(rig.line.ended, connected ? 0 : 1) << c.line;
  }
}

TEST(Modem, NoDialToneCanBeSpelledTheOtherWay) {
  sim::ModemConfig config;
  config.no_dial_tone_text = "NO DIALTONE";
  Rig rig(config, {DialOutcome::kNoDialTone, 0});
  rig.port.Command("ATE0DT5\r\n", 5 * kSecond);
  EXPECT_EQ(rig.port.Received(), "ATE0DT5\r\r\nNO DIALTONE\r\n");
}

TEST(Modem, ASilentAttemptStaysSilentUntilDtrDrops) {
  Rig rig({}, {DialOutcome::kSilent, 0});
  rig.port.Command("ATE0DT5\r\n", 120 * kSecond);
  EXPECT_EQ(rig.port.Take(), "ATE0DT5\r");
  rig.port.SetDtr(false);
  rig.port.RunFor(1 * kSecond);
  EXPECT_FALSE(rig.modem->off_hook());
  EXPECT_EQ(rig.line.ended, 1);
  EXPECT_EQ(rig.port.Take(), "");
}

TEST(Modem, ACharacterWhileDiallingAbortsButTheLineFeedAfterTheCommandDoesNot) {
  Rig rig;
  rig.port.Type("ATDT5\r\n");
  rig.port.RunFor(300 * kMillisecond);
  EXPECT_TRUE(rig.modem->off_hook());
  rig.port.Type("x");
  rig.port.RunFor(100 * kMillisecond);
  EXPECT_EQ(rig.port.Received(), "ATDT5\r\r\nNO CARRIER\r\n");
  EXPECT_FALSE(rig.modem->off_hook());
  EXPECT_EQ(rig.line.ended, 1);
  rig.port.RunFor(10 * kSecond);
  EXPECT_EQ(rig.line.connected, 0);
}

TEST(Modem, DtrDropHangsUpUnderAmpD2AndKeepsTheSettings) {
  Rig rig;
  rig.port.Command("ATE0\r\n");
  rig.Connect();
  EXPECT_TRUE(rig.port.dcd());
  // A glitch shorter than S25 (50 ms) is not a drop.
  rig.port.SetDtr(false);
  rig.port.RunFor(20 * kMillisecond);
  rig.port.SetDtr(true);
  rig.port.RunFor(1 * kSecond);
  EXPECT_TRUE(rig.modem->on_line());

  rig.port.SetDtr(false);
  rig.port.RunFor(1 * kSecond);
  EXPECT_FALSE(rig.modem->off_hook());
  EXPECT_FALSE(rig.port.dcd());
  EXPECT_EQ(rig.line.ended, 1);
  EXPECT_EQ(rig.port.Take(), "");  // quiet by default: the computer said it is not listening
  rig.port.SetDtr(true);
  rig.port.Command("AT\r\n");
  EXPECT_EQ(rig.port.Take(), "\r\nOK\r\n");  // still E0
}

TEST(Modem, DtrDropHandlingFollowsAmpD) {
  {
    Rig rig;
    rig.port.Command("AT&D0\r\n");
    rig.Connect();
    rig.port.SetDtr(false);
    rig.port.RunFor(1 * kSecond);
    EXPECT_TRUE(rig.modem->on_line());
  }
  {
    Rig rig;
    rig.port.Command("AT&D1\r\n");
    rig.Connect();
    rig.port.SetDtr(false);
    rig.port.RunFor(1 * kSecond);
    EXPECT_FALSE(rig.modem->on_line());
    EXPECT_TRUE(rig.modem->carrier());
    EXPECT_EQ(rig.port.Take(), "\r\nOK\r\n");
  }
  {
    sim::ModemConfig config;
    config.dtr_hangup_result = true;
    Rig rig(config);
    rig.port.Command("ATE0V0&W\r\nATE1V1\r\nAT&D3\r\n");
    rig.Connect();
    rig.port.SetDtr(false);
    rig.port.RunFor(1 * kSecond);
    EXPECT_FALSE(rig.modem->off_hook());
    rig.port.SetDtr(true);
    rig.port.Command("AT\r\n");
    EXPECT_EQ(rig.port.Take(), "0\r");  // &D3 reset to the stored E0 V0
  }
}

TEST(Modem, EscapeNeedsItsGuardTimesAndLeavesTheCallUp) {
  Rig rig;
  rig.Connect();
  rig.port.RunFor(1500 * kMillisecond);
  rig.port.Command("+++", 500 * kMillisecond);
  EXPECT_EQ(rig.port.Take(), "");  // the guard after the third '+' is not over yet
  rig.port.RunFor(1 * kSecond);
  EXPECT_EQ(rig.port.Take(), "\r\nOK\r\n");
  EXPECT_TRUE(rig.modem->carrier());
  EXPECT_EQ(rig.line.to_far_end, "+++");

  rig.port.Command("ATO\r\n");
  EXPECT_EQ(rig.port.Take(), "ATO\r\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(rig.modem->on_line());

  // '+' right after other data is data, not an escape.
  rig.port.Command("x+++", 3 * kSecond);
  EXPECT_TRUE(rig.modem->on_line());
  EXPECT_EQ(rig.line.to_far_end, "+++x+++");

  rig.port.RunFor(1500 * kMillisecond);
  rig.port.Command("+++", 2 * kSecond);
  rig.port.Command("ATH\r\n");
  EXPECT_EQ(rig.port.Take(), "\r\nOK\r\nATH\r\r\nOK\r\n");
  EXPECT_FALSE(rig.port.dcd());
  EXPECT_EQ(rig.line.ended, 1);
}

TEST(Modem, LostCarrierEndsTheCallWithNoCarrier) {
  Rig rig;
  rig.Connect();
  rig.modem->FromFarEnd('x');
  rig.port.RunFor(10 * kMillisecond);
  EXPECT_EQ(rig.port.Take(), "x");
  rig.modem->CarrierLost("test");
  rig.port.RunFor(100 * kMillisecond);
  EXPECT_EQ(rig.port.Take(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(rig.port.dcd());
  rig.modem->FromFarEnd('y');  // too late: the modem is back in command mode
  rig.port.RunFor(10 * kMillisecond);
  EXPECT_EQ(rig.port.Take(), "");
}

TEST(Modem, ARateOfOneMakesEveryReplyLowerCaseOrEveryLineIgnored) {
  FakeLine line;
  sim::FaultConfig faults;
  faults.lower_case_rate = 1.0;
  sim::Modem lower({}, faults, 7, line);
  FakePort port;
  port.Plug(lower);
  port.Command("ATE0\r\n");
  EXPECT_EQ(port.Received(), "ATE0\r\r\nok\r\n");

  faults = {};
  faults.silent_rate = 1.0;
  sim::Modem silent({}, faults, 7, line);
  FakePort port2;
  port2.Plug(silent);
  port2.Command("AT\r\n");
  EXPECT_EQ(port2.Received(), "AT\r");
}

}  // namespace
