// The readers of modem replies and time-code lines, fed through the real
// serial driver by a scripted far end: markers, leading line ends, time
// limits (also across midnight) and texts longer than the readers keep.
#include <gtest/gtest.h>

#include <string>

#include "app/modem.h"
#include "serial/com.h"
#include "tests/support/scripted_peer.h"
#include "vpc/machine.h"

namespace {

using testing_support::ScriptedPeer;
using vpc::kMillisecond;
using vpc::kSecond;
// The limits are read off the DOS clock, which moves with the timer's
// ticks: a limit ends within one tick of its length.
constexpr vpc::Nanos kTick = 54925494;  // 86400 s / 0x1800B0

class Readers : public ::testing::Test {
 protected:
  explicit Readers(vpc::DateTime start = vpc::DateTime{2026, 12, 16, 10, 0, 0, 0}) : m_(Options(start)) {}
  static vpc::MachineOptions Options(vpc::DateTime start) {
    vpc::MachineOptions o;
    o.dos_clock_start = start;
    return o;
  }
  void Open() {
    m_.AttachLine(2, &peer_);
    ComResetState();
    std::int16_t irq = 0;
    ComOpen(2, irq, 8, 0, 1, 2400, 0, 0);
    ComSetCarrierMode(0);
  }
  void TearDown() override {
    ComClose();
    m_.AttachLine(2, nullptr);
  }
  std::string Line() {
    app::ReplyLine line;
    app::ReadModemLine(line);
    return std::string(reinterpret_cast<const char*>(line.bytes), line.length);
  }
  vpc::Machine m_;
  ScriptedPeer peer_;
};

TEST_F(Readers, OkReplyLeavesWhatFollowsInTheQueue) {
  peer_.Send("\r\nOK\r\nRING\r\n");
  Open();
  core::TextView reply = app::ReadOkReply();
  EXPECT_TRUE(core::Equal(reply, core::Literal("OK")));
  EXPECT_EQ(Line(), "RING\r");
}

TEST_F(Readers, LowerCaseOkTimesOutAfterFourSeconds) {
  peer_.Send("\r\nok\r\n");
  Open();
  vpc::Nanos start = m_.Now();
  EXPECT_TRUE(core::Equal(app::ReadOkReply(), core::Literal("TIMEOUT")));
  EXPECT_GT(m_.Now() - start, 4 * kSecond - kTick);
  EXPECT_LT(m_.Now() - start, 4 * kSecond + kTick + 50 * kMillisecond);
}

TEST_F(Readers, OverlongReplyLinesArePassedOverWithinTheSameLimit) {
  // The longest line that fits, with its carriage return, comes back whole;
  // one byte more and the line is noise, passed over up to its end.
  const std::string longest(app::kReplyLineCapacity - 1, 'L');
  peer_.Send(longest + "\r\n" + std::string(app::kReplyLineCapacity, 'X') + "\r\n" + std::string(300, 'Y') +
             "\r\nCONNECT 2400\r\n");
  Open();
  EXPECT_EQ(Line(), longest + "\r");
  EXPECT_EQ(Line(), "CONNECT 2400\r");

  // A stream that never ends its line ends the read at its time limit.
  peer_.Send(std::string(20000, 'Z'), kSecond);
  const vpc::Nanos start = m_.Now();
  EXPECT_EQ(Line(), "");
  EXPECT_GT(m_.Now() - start, 45 * kSecond);
  EXPECT_LT(m_.Now() - start, 46 * kSecond);
}

TEST_F(Readers, OverlongTimeCodeTextIsFlaggedAndTheNextLineStillReads) {
  const std::string line = "61390 26-12-16 15:00:10 00 0 +.1 045.0 UTC(NIST) *";
  Open();
  peer_.Send(std::string(400, 'g') + "*\r\n").Send(line + "\r\n", 600 * kMillisecond);
  app::TimeCodeText text;
  app::ReadTimeCodeLine(text);
  EXPECT_TRUE(text.overflowed);
  EXPECT_EQ(text.text.length, app::kTimeCodeCapacity);
  app::ReadTimeCodeLine(text);
  EXPECT_FALSE(text.overflowed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.text.bytes), text.text.length), line);
}

TEST_F(Readers, SilentLineGivesEmptyTextsAfterTheirLimits) {
  Open();
  vpc::Nanos start = m_.Now();
  EXPECT_EQ(Line(), "");
  EXPECT_GT(m_.Now() - start, 45 * kSecond);
  start = m_.Now();
  app::TimeCodeText text;
  app::ReadTimeCodeLine(text);
  EXPECT_EQ(text.text.length, 0);
  EXPECT_GT(m_.Now() - start, 15 * kSecond - kTick);
  EXPECT_LT(m_.Now() - start, 15 * kSecond + kTick + 50 * kMillisecond);
}

class ReadersAtMidnight : public Readers {
 protected:
  ReadersAtMidnight() : Readers(vpc::DateTime{2026, 12, 31, 23, 59, 58, 0}) {}
};

TEST_F(ReadersAtMidnight, TimeLimitCountsAcrossMidnight) {
  Open();
  vpc::Nanos start = m_.Now();
  EXPECT_TRUE(core::Equal(app::ReadOkReply(), core::Literal("TIMEOUT")));
  EXPECT_GT(m_.Now() - start, 4 * kSecond - kTick);
  EXPECT_LT(m_.Now() - start, 4 * kSecond + kTick + 50 * kMillisecond);
  EXPECT_EQ(m_.DosClock().hour, 0);
}

}  // namespace
