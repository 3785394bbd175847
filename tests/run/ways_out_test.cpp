// The ways out of the call that leave the clock alone, each run twice: once
// against a scripted far end and once against the simulated world (Hayes
// modem, exchange, service). Both must bring the same console bytes, exit
// status, dial count, DTR at the end, an untouched DOS clock and a restored
// machine: the scripted peer pins the program down, the world shows that
// the models the program is checked against agree with it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/civil_date.h"
#include "sim/world.h"
#include "tests/run/run_texts.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scripted_peer.h"

namespace {

using run_texts::kBanner;
using run_texts::kDial;
using run_texts::Transmit;
using testing_support::ScriptedPeer;
using vpc::kMillisecond;
using vpc::kSecond;

std::string Times(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// A modem that answers both commands, as the world's does.
void Answers(ScriptedPeer& peer, const std::string& init) {
  peer.Reply("AT\r\n", "\r\nOK\r\n", 20 * kMillisecond);
  peer.Reply("AT" + init + "\r\n", "\r\nOK\r\n", 20 * kMillisecond);
}

// Lines of a service that never sends a usable time code: one column
// short, one too long (never 50 characters up to the marker), then lines
// without a marker, so that the remaining reads run out their time.
const std::string kShortLine = "61390 26-12-16 15:00:10 00 0 +.1 045.0 UTC(NIST)*";
const std::string kLongLine = "61390 26-12-16 15:00:11 00 0 +.1 045.0 UTC(NIST)  *";
const std::string kNoMarker = "garbage without a marker";

struct WayOut {
  const char* name;
  std::string init;  // the settings' modem initialisation
  std::function<void(ScriptedPeer&)> script;
  std::function<void(sim::WorldConfig&)> world;
  std::string console;  // after the banner
  int status;
  int dials;           // dial lines the far end got
  bool dtr;            // at the end
  std::string sent;    // what the computer sent (the scripted peer keeps it)
  vpc::Nanos ends_after = 0;
};

const WayOut kWaysOut[] = {
    {"a silent modem gets five transmissions and DTR stays up", "E1V1", [](ScriptedPeer&) {},
     [](sim::WorldConfig& w) { w.modem.silent = true; },
     Times(5, Transmit("AT", "TIMEOUT")) + "No response from modem.\r\n", 2, 0, true, Times(5, "AT\r\n")},
    {"an init string the modem rejects", "E1V1%Z",
     [](ScriptedPeer& peer) {
       peer.Reply("AT\r\n", "\r\nOK\r\n", 10 * kMillisecond).Reply("ATE1V1%Z\r\n", "\r\nERROR\r\n", 10 * kMillisecond);
     },
     [](sim::WorldConfig&) {},
     Transmit("AT", "OK") + Times(5, Transmit("ATE1V1%Z", "TIMEOUT")) + "No response from modem.\r\n", 2, 0, true,
     "AT\r\n" + Times(5, "ATE1V1%Z\r\n")},
    {"ten busy attempts hang up with DTR low", "E1V1",
     [](ScriptedPeer& peer) {
       Answers(peer, "E1V1");
       peer.Reply(kDial + "\r\n", kDial + "\r\r\nBUSY\r\n", 2 * kSecond);
     },
     [](sim::WorldConfig& w) { w.exchange.outcomes = {sim::DialOutcome::kBusy}; },
     [] {
       std::string s = Transmit("AT", "OK") + Transmit("ATE1V1", "OK");
       for (int i = 1; i <= 10; ++i)
         s += "Dialing ACTS\r\n\r\n" + kDial + "\r\r\nBUSY\r\r\n No Connection - retry " + std::to_string(i) +
              " \r\n\r\n";
       return s + "No connection made.\r\n";
     }(),
     3, 10, false, "AT\r\nATE1V1\r\n" + Times(10, kDial + "\r\n")},
    // Ten reads of up to 15 seconds: the first two end at a marker on a
    // line of the wrong length, the rest run out.
    {"a connection without a usable time code", "E1V1",
     [](ScriptedPeer& peer) {
       Answers(peer, "E1V1");
       peer.Reply(kDial + "\r\n", kDial + "\r\r\nCONNECT 2400\r\n", 3 * kSecond);
       peer.Expect(kDial + "\r\n")
           .Carrier(true, 3 * kSecond)
           .Send(kShortLine + "\r\n", kSecond)
           .Send(kLongLine + "\r\n", kSecond)
           .Send(kNoMarker + "\r\n", kSecond);
     },
     [](sim::WorldConfig& w) { w.service.raw_lines = {kShortLine, kLongLine, kNoMarker}; },
     Transmit("AT", "OK") + Transmit("ATE1V1", "OK") + "Dialing ACTS\r\n\r\n" + kDial +
         "\r\r\nCONNECT 2400\r\r\nNo valid time code received.\r\n",
     4, 1, false, "AT\r\nATE1V1\r\n" + kDial + "\r\n", 8 * 15 * kSecond},
};

enum class Peer { kScripted, kWorld };

struct Ran {
  testing_support::RunOutcome out;
  int dials = 0;
  std::string sent;               // the scripted peer only
  // The DTR changes the scripted peer saw, first one first.
  std::vector<std::pair<vpc::Nanos, bool>> dtr_changes;
  vpc::Nanos clock_moved_ns = 0;  // how far the run moved the DOS clock
};

Ran RunAgainst(Peer peer, const WayOut& c) {
  // 10:00 local, five hours behind 15:00 UTC, the PC's clock right.
  testing_support::RunFixture f(vpc::DateTime{2026, 12, 16, 10, 0, 0, 0});
  f.Settings(testing_support::SampleSettings("2", 0, c.init));
  const vpc::Nanos base = f.machine().DosClockNanos() - f.machine().Now();
  Ran r;
  if (peer == Peer::kScripted) {
    ScriptedPeer scripted;
    c.script(scripted);
    f.machine().AttachLine(2, &scripted);
    r.out = f.Run();
    r.sent = scripted.received();
    r.dtr_changes = scripted.dtr_changes();
    for (std::size_t at = 0; (at = r.sent.find(kDial, at)) != std::string::npos; at += kDial.size()) ++r.dials;
    f.machine().AttachLine(2, nullptr);
  } else {
    sim::WorldConfig config = sim::DefaultWorld();
    config.pc.error_s = 0;
    c.world(config);
    const std::int64_t utc0 = core::DaysFromCivil(2026, 12, 16) * (86400 * kSecond) + 15 * 3600 * kSecond;
    sim::World world(config, utc0, nullptr);
    f.machine().AttachLine(2, &world);
    r.out = f.Run();
    r.dials = world.attempts();
    f.machine().AttachLine(2, nullptr);
  }
  r.clock_moved_ns = f.machine().DosClockNanos() - f.machine().Now() - base;
  return r;
}

TEST(WaysOut, TheSameAgainstAScriptedPeerAndTheWorld) {
  for (const WayOut& c : kWaysOut) {
    for (Peer peer : {Peer::kScripted, Peer::kWorld}) {
      SCOPED_TRACE(std::string(c.name) + (peer == Peer::kScripted ? ", scripted peer" : ", the world"));
      const Ran r = RunAgainst(peer, c);
      EXPECT_EQ(r.out.console, kBanner + c.console);
      EXPECT_EQ(r.out.result.status, c.status);
      EXPECT_EQ(r.dials, c.dials);
      EXPECT_EQ(r.out.dtr, c.dtr);
      EXPECT_EQ(r.clock_moved_ns, 0) << "the clock is left alone";
      EXPECT_TRUE(r.out.result.restored) << r.out.result.differences;
      EXPECT_GE(r.out.ended_at, c.ends_after);
      if (peer == Peer::kScripted) {
        EXPECT_EQ(r.sent, c.sent);
        // The modem is reset first: DTR dropped, and raised again about a
        // second later (18 timer ticks, the first one partly gone).
        ASSERT_GE(r.dtr_changes.size(), 3u);
        EXPECT_FALSE(r.dtr_changes[1].second);
        EXPECT_TRUE(r.dtr_changes[2].second);
        EXPECT_GT(r.dtr_changes[2].first - r.dtr_changes[1].first, 900 * kMillisecond);
        EXPECT_LT(r.dtr_changes[2].first - r.dtr_changes[1].first, 1000 * kMillisecond);
      }
    }
  }
}

}  // namespace
