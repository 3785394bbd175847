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

TEST(Modem, UnderstandsOnlyTheRatesAndFramesOfItsKind) {
  // The default modem is a 2400 bit/s one. A line it does not understand
  // garbles both ways: no echo of "AT", no OK, no command seen at all.
  struct Case {
    std::uint32_t rate;
    std::uint8_t frame;
    bool understood;
  };
  const Case cases[] = {
      {300, 0x03, true},     {1200, 0x03, true},   {2400, 0x03, true},
      {2400, 0x1A, true},    // 7E1
      {2400, 0x06, true},    // 7N2
      {2451, 0x03, true},    // divisor 47 for 2400: 2.1% off, within what autobauding takes
      {9600, 0x03, false},   {110, 0x03, false},   {4800, 0x03, false},
      {19200, 0x03, false},  {600, 0x03, false},
      {2400, 0x00, false},   // 5N1
      {2400, 0x1B, false},   // 8E1
      {1200, 0x02, false},   // 7N1
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.rate) + " " + sim::FrameName(c.frame);
    Rig rig;
    rig.port.SetLine(c.rate, c.frame);
    rig.port.Command("AT\r", 3 * kSecond);
    const std::string got = rig.port.Take();
    if (c.understood) {
      EXPECT_EQ(got, "AT\r\r\nOK\r\n") << name;
    } else {
      EXPECT_EQ(got.find("OK"), std::string::npos) << name;
      EXPECT_EQ(got.find("AT"), std::string::npos) << name;
    }
    // Back at a rate and frame it understands, the modem answers again.
    rig.port.SetLine(1200, 0x03);
    rig.port.Command("AT\r", 3 * kSecond);
    EXPECT_EQ(rig.port.Take(), "AT\r\r\nOK\r\n") << name << ", then 1200 8N1";
  }
}

TEST(Modem, AnyRateWhenItsKindListsNone) {
  sim::ModemConfig config;
  config.rates.clear();
  config.frames.clear();
  Rig rig(config);
  rig.port.SetLine(115200, 0x00);
  rig.port.Command("AT\r");
  EXPECT_EQ(rig.port.Take(), "AT\r\r\nOK\r\n");
}

TEST(LineBits, ReadsTheBitsAtTheReceiversRateAndFrame) {
  using sim::LineFormat;
  using sim::ReceivedChar;
  // Worked by hand, one bit time at a time.
  struct Case {
    const char* name;
    std::string sent;
    LineFormat tx, rx;
    std::vector<std::pair<int, bool>> read;  // byte, framing error
  };
  const Case cases[] = {
      // A 2400 receiver samples every fourth 9600 bit: start, d5, then idle.
      {"9600 read at 2400", "A", {9600, 0x03}, {2400, 0x03}, {{0xFE, false}}},
      // Twice as fast: the stop bit falls on a 0, the receiver resynchronises
      // on it and reads a second character.
      {"2400 read at 4800", "U", {2400, 0x03}, {4800, 0x03}, {{0x66, true}, {0x33, false}}},
      // Nine low bits at 300 are a break at 2400: one zero, then nothing
      // until the line is back at mark.
      {"300 zero read at 2400", std::string(1, '\0'), {300, 0x03}, {2400, 0x03}, {{0x00, true}}},
      // 7E1 read as 8N1: bit 7 is the parity bit.
      {"7E1 read as 8N1", "AT", {2400, 0x1A}, {2400, 0x03}, {{'A', false}, {0xD4, false}}},
      // 8N1 read as 5N1: d5 is a low stop bit, taken as the next start bit.
      {"8N1 read as 5N1", "\x81", {2400, 0x03}, {2400, 0x00}, {{0x01, true}, {0x1E, false}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, bool>> read;
    for (const ReceivedChar& r : sim::Reframe(c.sent, c.tx, c.rx)) read.push_back({r.byte, r.framing_error});
    EXPECT_EQ(read, c.read) << c.name;
  }
  // Sender and receiver agreeing read back every character, whatever the frame.
  for (const std::uint8_t frame : {0x03, 0x07, 0x1A, 0x0A, 0x2A, 0x3A, 0x06, 0x00, 0x04, 0x1B}) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const auto read = sim::Reframe(all, {1200, frame}, {1200, frame});
    ASSERT_EQ(read.size(), all.size()) << sim::FrameName(frame);
    const unsigned mask = (1u << (5 + (frame & 3))) - 1;
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(read[b].byte, b & mask) << sim::FrameName(frame) << " " << b;
      EXPECT_FALSE(read[b].framing_error);
    }
  }
}
