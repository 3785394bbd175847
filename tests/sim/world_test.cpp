// The whole world on a line: modem, exchange, time service and faults, as
// a computer dialling in sees them.
#include "sim/world.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/calendar.h"
#include "tests/sim/fake_port.h"

namespace {

using sim_test::FakePort;
using sim_test::kMillisecond;
using sim_test::kSecond;
using sim_test::Nanos;

std::int64_t UtcNs(const char* stamp) {
  std::int64_t ns = 0;
  EXPECT_TRUE(sim::ParseUtcTimestamp(stamp, ns)) << stamp;
  return ns;
}

// A time code as it reached the computer: the 50 characters up to its
// marker, and the machine time and UTC the marker arrived at.
struct ReceivedCode {
  std::string line;
  Nanos arrived;
  std::int64_t utc;
};

// Every time code `port` received, each checked: its marker arrived exactly
// on a UTC second (the world's clock started at `utc0`) and the line names
// that second.
std::vector<ReceivedCode> ReceivedCodes(const FakePort& port, std::int64_t utc0) {
  std::vector<ReceivedCode> codes;
  const auto& bytes = port.bytes();
  for (std::size_t i = 49; i < bytes.size(); ++i) {
    if (bytes[i].value != '*') continue;
    ReceivedCode code{std::string(), bytes[i].arrived, utc0 + bytes[i].arrived};
    for (std::size_t k = i - 49; k <= i; ++k) code.line.push_back(static_cast<char>(bytes[k].value));
    EXPECT_EQ(code.utc % kSecond, 0) << code.line;
    EXPECT_EQ(code.line, sim::ActsService::TimeCode(code.utc / kSecond, {}, port.CharacterTime())) << i;
    codes.push_back(std::move(code));
  }
  return codes;
}

struct WorldRig {
  explicit WorldRig(const sim::WorldConfig& config, std::int64_t utc0 = UtcNs("2024-11-02T23:59:30.250Z"),
               std::uint32_t rate = 2400)
      : port(rate), world(config, utc0, &trace) {
    trace.CollectInMemory();
    port.Plug(world);
  }
  // What the program does before it reads time codes.
  void DialIn() {
    port.Command("AT\r\n");
    port.Command("ATE1V1\r\n");
    port.Type("ATDT1,3034944774\r\n");
  }
  // Runs until nothing in the world is scheduled any more; false if that
  // takes longer than `limit`.
  bool RunUntilQuiet(Nanos limit) {
    const Nanos end = port.scheduler().Now() + limit;
    while (auto next = port.scheduler().NextEventTime()) {
      if (*next > end) return false;
      port.scheduler().AdvanceTo(*next);
    }
    port.RunFor(1 * kSecond);  // let the last bytes on the wire arrive
    return true;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const std::string text = port.Received();
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }
  vpc::Trace trace;
  FakePort port;
  sim::World world;
};

TEST(World, ADefaultCallConnectsInSecondsAndSendsMarkersOnTheSecond) {
  const std::int64_t utc0 = UtcNs("2024-11-02T23:59:30.250Z");
  WorldRig rig(sim::DefaultWorld(), utc0);
  rig.DialIn();
  rig.port.RunFor(10 * kSecond);
  const std::string dialogue = rig.port.Received();
  EXPECT_NE(dialogue.find("ATDT1,3034944774\r\r\nCONNECT 2400\r\n\r\nNational Institute of Standards and Technology\r\n"),
            std::string::npos)
      << dialogue;
  ASSERT_EQ(rig.port.dcd_changes().size(), 1u);
  const Nanos connected_at = rig.port.dcd_changes()[0].first;
  EXPECT_LT(connected_at, 10 * kSecond);

  ASSERT_TRUE(rig.RunUntilQuiet(120 * kSecond));
  // The service hangs up after its call length; the modem reports it.
  ASSERT_EQ(rig.port.dcd_changes().size(), 2u);
  EXPECT_EQ(rig.port.dcd_changes()[1].first - connected_at, 48 * kSecond);
  EXPECT_FALSE(rig.port.dcd());
  EXPECT_EQ(rig.Lines().back(), "NO CARRIER");

  // Every marker arrives exactly on a UTC second and its line names that
  // second; the lines come once a second, across midnight (the daylight
  // code drops from 02 to 01 as 2 November becomes the 3rd).
  std::vector<std::string> codes;
  std::int64_t previous = 0;
  for (const ReceivedCode& code : ReceivedCodes(rig.port, utc0)) {
    EXPECT_EQ(code.line.substr(33, 5), "004.2");
    if (previous) {
      EXPECT_EQ(code.utc - previous, kSecond);
    }
    previous = code.utc;
    codes.push_back(code.line);
  }
  ASSERT_GE(codes.size(), 40u);
  EXPECT_LE(codes.size(), 48u);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "60616 24-11-02 23:59:59 02 0 +.1 004.2 UTC(NIST) *"), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "60617 24-11-03 00:00:00 01 0 +.1 004.2 UTC(NIST) *"), codes.end());
}

TEST(World, MarkersAfterAGarbageBurstStillArriveOnTheirSecond) {
  // A burst holds the wire for seconds; the lines after it must not queue
  // behind it and arrive late, naming a second long gone.
  const std::int64_t utc0 = UtcNs("2024-11-02T23:59:30.250Z");
  sim::WorldConfig config = sim::DefaultWorld();
  config.faults.garbage_rate = 0.3;
  config.faults.garbage_min_bytes = 1000;
  config.faults.garbage_max_bytes = 3000;
  WorldRig rig(config, utc0);
  rig.DialIn();
  ASSERT_TRUE(rig.RunUntilQuiet(120 * kSecond));
  EXPECT_GE(ReceivedCodes(rig.port, utc0).size(), 5u);
  EXPECT_NE(rig.trace.collected().find("\"kind\":\"garbage\""), std::string::npos);
}

TEST(World, TracesEveryStepOfTheCall) {
  WorldRig rig(sim::DefaultWorld());
  rig.DialIn();
  ASSERT_TRUE(rig.RunUntilQuiet(120 * kSecond));
  const std::string& t = rig.trace.collected();
  EXPECT_EQ(t.rfind("{\"t\":0.000000000,\"event\":\"world\",\"seed\":\"1\",\"seeds\":{\"modem\":", 0), 0u) << t.substr(0, 200);
  for (const char* expected :
       {"\"event\":\"modem_command\",\"line\":\"ATE1V1\"", "\"event\":\"modem_result\",\"text\":\"OK\"",
        "\"event\":\"dial\",\"attempt\":1,\"number\":\"T1,3034944774\",\"outcome\":\"connect\"",
        "\"event\":\"carrier\",\"on\":true", "\"event\":\"service_line\",\"text\":\"National Institute",
        "\"event\":\"hangup\",\"why\":\"service hung up\"", "\"event\":\"carrier\",\"on\":false",
        "\"event\":\"modem_result\",\"text\":\"NO CARRIER\""})
    EXPECT_NE(t.find(expected), std::string::npos) << expected;
}

TEST(World, OutcomesFollowTheListAttemptByAttemptAndTheLastRepeats) {
  sim::WorldConfig config = sim::DefaultWorld();
  config.exchange.outcomes = {sim::DialOutcome::kBusy, sim::DialOutcome::kNoDialTone, sim::DialOutcome::kNoAnswer,
                              sim::DialOutcome::kConnect};
  WorldRig rig(config);
  rig.port.Command("ATE0\r\n");
  rig.port.Take();
  const char* expected[] = {"\r\nBUSY\r\n", "\r\nNO DIAL TONE\r\n", "\r\nNO CARRIER\r\n", "\r\nCONNECT 2400\r\n",
                            "\r\nCONNECT 2400\r\n"};
  for (const char* reply : expected) {
    rig.port.Type("ATDT1,3034944774\r\n");
    rig.port.RunFor(40 * kSecond);
    EXPECT_EQ(rig.port.Take().substr(0, std::string(reply).size()), reply);
    // The program's pulse between attempts: DTR low 2 s, high 2 s.
    rig.port.SetDtr(false);
    rig.port.RunFor(2 * kSecond);
    rig.port.SetDtr(true);
    rig.port.RunFor(2 * kSecond);
    EXPECT_FALSE(rig.port.dcd());
    rig.port.Take();
  }
  EXPECT_EQ(rig.world.attempts(), 5);
  EXPECT_NE(rig.trace.collected().find("\"attempt\":2,\"number\":\"T1,3034944774\",\"outcome\":\"no_dial_tone\""),
            std::string::npos);
  EXPECT_TRUE(rig.RunUntilQuiet(1 * kSecond));
}

TEST(World, RawLinesReplaceTheTimeCodesAndTheirLastCharacterIsTimedAsAMarker) {
  for (bool repeat : {true, false}) {
    sim::WorldConfig config = sim::DefaultWorld();
    config.service.header = false;
    config.service.call_length_s = 12;
    config.service.raw_lines = {"short line *", "no marker"};
    config.service.raw_repeat_last = repeat;
    const std::int64_t utc0 = UtcNs("2024-06-01T12:00:00.500Z");
    WorldRig rig(config, utc0);
    rig.DialIn();
    ASSERT_TRUE(rig.RunUntilQuiet(60 * kSecond));
    std::vector<std::string> lines = rig.Lines();
    const auto connect = std::find(lines.begin(), lines.end(), "CONNECT 2400");
    ASSERT_NE(connect, lines.end());
    std::vector<std::string> sent(connect + 1, lines.end() - 2);  // up to the "", "NO CARRIER" of the hang-up
    ASSERT_GE(sent.size(), 2u) << repeat;
    EXPECT_EQ(sent[0], "short line *");
    EXPECT_EQ(sent[1], "no marker");
    if (repeat) {
      EXPECT_GE(sent.size(), 10u);
      for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i], "no marker");
    } else {
      EXPECT_EQ(sent.size(), 2u);
    }
    // The last character of each line, marker or not, lands on the second.
    const auto& bytes = rig.port.bytes();
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
      if (bytes[i + 1].value == '\r' && (bytes[i].value == '*' || bytes[i].value == 'r')) {
        EXPECT_EQ((utc0 + bytes[i].arrived) % kSecond, 0);
      }
    }
  }
}

TEST(World, AWorldDestroyedMidCallLeavesNothingDanglingOnTheQueue) {
  FakePort port;
  {
    sim::World world(sim::DefaultWorld(), UtcNs("2024-06-01T12:00:00Z"), nullptr);
    port.Plug(world);
    port.Type("ATDT5\r\n");
    port.RunFor(20 * kSecond);  // on line, lines and the hang-up scheduled
    ASSERT_TRUE(port.dcd());
  }
  const std::size_t before = port.bytes().size();
  port.RunFor(120 * kSecond);
  EXPECT_EQ(port.bytes().size(), before);
}

TEST(World, PcClockFollowsItsZoneDaylightTimeAndError) {
  sim::WorldConfig w = sim::DefaultWorld();  // UTC-5, US daylight time, -97.4 s
  const std::int64_t error = -97'400'000'000;
  struct Case {
    const char* utc;
    const char* local;
  };
  const Case cases[] = {
      {"2024-01-15T12:00:00Z", "2024-01-15T07:00:00Z"},
      {"2024-07-04T12:00:00Z", "2024-07-04T08:00:00Z"},
      {"2024-03-10T06:59:59Z", "2024-03-10T01:59:59Z"},  // the last standard second
      {"2024-03-10T07:00:00Z", "2024-03-10T03:00:00Z"},
      {"2024-11-03T05:59:59Z", "2024-11-03T01:59:59Z"},  // the last daylight second
      {"2024-11-03T07:00:00Z", "2024-11-03T02:00:00Z"},
  };
  for (const Case& c : cases) {
    const std::int64_t local = sim::PcLocalNanos(w, UtcNs(c.utc));
    EXPECT_EQ(local - error, UtcNs(c.local)) << c.utc;
    EXPECT_EQ(sim::UtcFromPcLocal(w, local), UtcNs(c.utc)) << c.utc;
  }
  // The hour that happens twice in November is read as its first, daylight
  // occurrence; the hour that never happens in March as standard time.
  EXPECT_EQ(sim::PcLocalNanos(w, UtcNs("2024-11-03T06:30:00Z")) - error, UtcNs("2024-11-03T01:30:00Z"));
  EXPECT_EQ(sim::UtcFromPcLocal(w, UtcNs("2024-11-03T01:30:00Z") + error), UtcNs("2024-11-03T05:30:00Z"));
  EXPECT_EQ(sim::UtcFromPcLocal(w, UtcNs("2024-03-10T02:30:00Z") + error), UtcNs("2024-03-10T07:30:00Z"));
  w.pc.us_dst = false;
  w.pc.zone_offset_s = 3600;
  w.pc.error_s = 0;
  EXPECT_EQ(sim::PcLocalNanos(w, UtcNs("2024-07-04T12:00:00Z")), UtcNs("2024-07-04T13:00:00Z"));
}

// Whatever delays the wire, a marker arrives exactly on a UTC second and its
// line names that second: a line that cannot make its second moves to the
// next one it can meet, or goes without its marker.
TEST(World, EveryMarkerArrivesOnTheSecondItsLineNames) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    void (*set)(sim::WorldConfig&);
    bool short_code;
  };
  const Case cases[] = {
      {"garbage bursts", 2400,
       [](sim::WorldConfig& w) {
         w.faults.garbage_rate = 0.4;
         w.faults.garbage_min_bytes = 10;
         w.faults.garbage_max_bytes = 2000;
       }},
      {"garbage at 1200", 1200, [](sim::WorldConfig& w) { w.faults.garbage_rate = 0.3; }},
      {"bytes added and lost", 2400,
       [](sim::WorldConfig& w) { w.faults.noise_rate = w.faults.repeat_rate = w.faults.lost_rate = 0.01; }},
      {"short code at 300", 300, [](sim::WorldConfig&) {}, true},
      {"short code at 600, garbage", 600,
       [](sim::WorldConfig& w) {
         w.modem.rates.push_back(600);  // a modem of a kind that understands 600 bit/s
         w.faults.garbage_rate = 0.3;
         w.faults.garbage_min_bytes = 20;
         w.faults.garbage_max_bytes = 300;
       },
       true},
  };
  const std::int64_t utc0 = UtcNs("2024-11-02T23:59:30.250Z");
  for (const Case& c : cases) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      sim::WorldConfig config = sim::DefaultWorld();
      config.faults.seed = seed;
      c.set(config);
      WorldRig rig(config, utc0, c.rate);
      rig.DialIn();
      ASSERT_TRUE(rig.RunUntilQuiet(120 * kSecond)) << c.name;
      const auto& bytes = rig.port.bytes();
      const Nanos ct = rig.port.CharacterTime();
      const std::size_t length = c.short_code ? 30 : 50;
      auto code = [&](std::int64_t utc_s) {
        return c.short_code ? sim::ActsService::ShortTimeCode(utc_s, {}) : sim::ActsService::TimeCode(utc_s, {}, ct);
      };
      int intact = 0;
      std::int64_t previous_s = 0;
      for (std::size_t i = length; i + 1 < bytes.size(); ++i) {
        // (A marker the line repeated comes right after the real one.)
        if (bytes[i].value != '*' || bytes[i + 1].value != '\r' || bytes[i - 1].value == '*') continue;
        const std::int64_t utc = utc0 + bytes[i].arrived;
        ASSERT_EQ(utc % kSecond, 0) << c.name << " seed " << seed;
        std::string line;
        for (std::size_t k = i + 1 - length; k <= i; ++k) line.push_back(static_cast<char>(bytes[k].value));
        // A line the faults left intact names no other second near it.
        for (std::int64_t off = -60; off <= 60; ++off) {
          if (line != code(utc / kSecond + off)) continue;
          EXPECT_EQ(off, 0) << c.name << " seed " << seed << ": " << line;
          ++intact;
          if (c.short_code) {
            EXPECT_EQ(utc / kSecond % 2, 0) << c.name;
            if (previous_s && config.faults.garbage_rate == 0) {
              EXPECT_EQ(utc / kSecond - previous_s, 2) << c.name;
            }
            previous_s = utc / kSecond;
          }
        }
      }
      EXPECT_GE(intact, 5) << c.name << " seed " << seed;
      if (c.short_code) {
        EXPECT_EQ(rig.port.Received().find("UTC(NIST)"), std::string::npos) << c.name;
      }
    }
  }
}

sim::WorldConfig Faulty(std::uint64_t seed) {
  sim::WorldConfig config = sim::DefaultWorld();
  config.faults.seed = seed;
  config.faults.noise_rate = 0.02;
  config.faults.lost_rate = 0.02;
  config.faults.repeat_rate = 0.02;
  config.faults.xoff_rate = 0.02;
  config.faults.garbage_rate = 0.1;
  config.faults.garbage_max_bytes = 400;
  return config;
}

TEST(World, FaultsReplayFromTheSeedAndEachComponentDrawsAlone) {
  auto run = [](const sim::WorldConfig& config) {
    WorldRig rig(config);
    rig.DialIn();
    EXPECT_TRUE(rig.RunUntilQuiet(200 * kSecond));
    std::string stamped;
    for (const auto& b : rig.port.bytes()) stamped += std::to_string(b.arrived) + ":" + std::to_string(b.value) + " ";
    return stamped;
  };
  const std::string first = run(Faulty(42));
  EXPECT_EQ(run(Faulty(42)), first);
  EXPECT_NE(run(Faulty(43)), first);

  // The exchange's draws do not move when the line's faults are switched
  // on: the same attempts come late or drop at the same moments.
  auto dials = [](sim::WorldConfig config, bool line_faults) {
    config.faults.late_carrier_rate = 0.5;
    config.faults.dropped_carrier_rate = 0.5;
    config.faults.late_carrier_s = 5;
    if (!line_faults) config.faults.noise_rate = config.faults.lost_rate = config.faults.garbage_rate = 0;
    WorldRig rig(config);
    std::string trace_of_dials;
    rig.port.Command("ATE0\r\n");
    for (int attempt = 0; attempt < 6; ++attempt) {
      rig.port.Type("ATDT5\r\n");
      rig.port.RunFor(20 * kSecond);
      rig.port.SetDtr(false);
      rig.port.RunFor(2 * kSecond);
      rig.port.SetDtr(true);
      rig.port.RunFor(2 * kSecond);
    }
    std::string out;
    std::size_t at = 0;
    const std::string& t = rig.trace.collected();
    while ((at = t.find("\"event\":\"dial\"", at)) != std::string::npos) {
      const std::size_t end = t.find('\n', at);
      out += t.substr(at, end - at) + "\n";
      at = end;
    }
    return out;
  };
  const std::string quiet_line = dials(Faulty(7), false);
  EXPECT_NE(quiet_line.find("late_carrier_ns"), std::string::npos);
  EXPECT_NE(quiet_line.find("drop_after_ns"), std::string::npos);
  EXPECT_EQ(dials(Faulty(7), true), quiet_line);
}

TEST(World, EveryFaultLeavesTheCallerAWayOut) {
  struct Case {
    const char* name;
    const char* fault;  // the kind its trace events carry
    void (*set)(sim::WorldConfig&);
  };
  const Case cases[] = {
      {"noise", "noise", [](sim::WorldConfig& w) { w.faults.noise_rate = 1; }},
      {"lost", "lost", [](sim::WorldConfig& w) { w.faults.lost_rate = 1; }},
      {"repeat", "repeat", [](sim::WorldConfig& w) { w.faults.repeat_rate = 1; }},
      {"xoff", "xoff", [](sim::WorldConfig& w) { w.faults.xoff_rate = 1; }},
      {"silent", "silent", [](sim::WorldConfig& w) { w.faults.silent_rate = 1; }},
      {"lower case", "lower_case", [](sim::WorldConfig& w) { w.faults.lower_case_rate = 1; }},
      {"late carrier", "late_carrier", [](sim::WorldConfig& w) { w.faults.late_carrier_rate = 1; }},
      {"dropped carrier", "dropped_carrier", [](sim::WorldConfig& w) { w.faults.dropped_carrier_rate = 1; }},
      {"garbage", "garbage", [](sim::WorldConfig& w) { w.faults.garbage_rate = 1; }},
      {"silent modem", nullptr, [](sim::WorldConfig& w) { w.modem.silent = true; }},
      {"silent attempt", nullptr, [](sim::WorldConfig& w) { w.exchange.outcomes = {sim::DialOutcome::kSilent}; }},
      {"everything", nullptr, [](sim::WorldConfig& w) {
         w.faults.noise_rate = w.faults.lost_rate = w.faults.repeat_rate = w.faults.xoff_rate = 0.5;
         w.faults.late_carrier_rate = w.faults.dropped_carrier_rate = w.faults.garbage_rate = 0.5;
         w.faults.lower_case_rate = 0.5;
       }},
  };
  for (const Case& c : cases) {
    sim::WorldConfig config = sim::DefaultWorld();
    c.set(config);
    WorldRig rig(config);
    rig.DialIn();
    // A caller that never hangs up still finds the world falling silent:
    // nothing is scheduled after the service's call length, and the last
    // byte has arrived within a bounded time.
    EXPECT_TRUE(rig.RunUntilQuiet(120 * kSecond)) << c.name;
    EXPECT_FALSE(rig.port.dcd()) << c.name;
    if (c.fault) {
      EXPECT_NE(rig.trace.collected().find("\"event\":\"fault\",\"kind\":\"" + std::string(c.fault) + "\""),
                std::string::npos)
          << c.name;
    }
    if (!rig.port.bytes().empty()) {
      EXPECT_LT(rig.port.bytes().back().arrived, 20 * 60 * kSecond) << c.name;
    }
  }
}

// "?" during the call brings the help, between whole lines, and the column
// headers again; the time-code lines then go on, each marker on its second.
TEST(World, AQuestionMarkBringsTheHelpThenTheTimeCodesAgain) {
  const std::int64_t utc0 = UtcNs("2024-11-02T23:59:30.250Z");
  WorldRig rig(sim::DefaultWorld(), utc0);
  rig.DialIn();
  rig.port.RunFor(8 * kSecond);
  rig.port.Take();
  rig.port.Type("?");
  rig.port.RunFor(12 * kSecond);
  const std::string after = rig.port.Take();
  const std::size_t help = after.find("\r\nHELP: ");
  ASSERT_NE(help, std::string::npos) << after;
  // Only whole time-code lines before the help; the column headers after it.
  const std::string before = after.substr(0, help);
  EXPECT_TRUE(before.empty() || before.ends_with("UTC(NIST) *")) << before;
  const std::string header = " MJD  YR MO DA H  M  S  ST S UT1 msADV         <OTM>\r\n";
  const std::size_t columns = after.find(header, help);
  ASSERT_NE(columns, std::string::npos) << after;
  EXPECT_NE(after.find("hangs up after 48 seconds", help), std::string::npos) << after;
  EXPECT_EQ(after.find("UTC(NIST)", help), after.find("UTC(NIST)", columns)) << after;

  // Every marker of the call, before and after the help, on its second.
  int markers_after_help = 0;
  const Nanos asked_at = 8 * kSecond;
  for (const ReceivedCode& code : ReceivedCodes(rig.port, utc0))
    if (code.arrived > asked_at + 3 * kSecond) ++markers_after_help;
  EXPECT_GE(markers_after_help, 5);
}

}  // namespace
