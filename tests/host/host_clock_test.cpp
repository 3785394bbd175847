// The host's clock through a stand-in driver (the machine's own is never
// stepped by a test): --query compares the clock the program set with the
// host's, --set-host-clock steps the host's by that offset once, and a run
// stops, or leaves the host's clock alone, when the settings' zone is not
// TZ's, when the offset is over --max-step, or when the machine's own clock
// would be stepped from anything but a real line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_clock.h"
#include "host/options.h"
#include "host/session.h"
#include "host/zone.h"
#include "sim/world.h"
#include "vpc/date_time.h"

namespace {

namespace fs = std::filesystem;

struct StandIn {
  static inline std::int64_t now = 0;
  static inline bool allowed = true;
  static inline bool refuses = false;  // the step itself fails
  static inline std::vector<std::int64_t> steps;
  static std::int64_t Now() { return now; }
  static bool MayStep(std::string& why) {
    if (!allowed) why = "no right to set the clock (CAP_SYS_TIME)";
    return allowed;
  }
  static bool Step(std::int64_t offset_ns, std::string& why) {
    if (refuses) {
      why = "cannot step the host's clock: Operation not permitted";
      return false;
    }
    steps.push_back(offset_ns);
    return true;
  }
};
const host::ClockDriver kStandIn{"stand-in", StandIn::Now, StandIn::MayStep, StandIn::Step, false};
// The same stand-in, taken for the machine's own clock.
const host::ClockDriver kMachinesOwn{"machine's own", StandIn::Now, StandIn::MayStep, StandIn::Step, true};

constexpr std::int64_t kSecondNs = 1000000000LL;

// Port, rate, init, dial, hours behind UTC, daylight flag, exit pause.
std::string Settings(const std::string& behind, int daylight, int port = 2) {
  return std::to_string(port) + "\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n" + behind + "\r\n" +
         std::to_string(daylight) + "\r\n0\r\n";
}

std::int64_t UtcNs(const std::string& text) {
  vpc::DateTime t;
  EXPECT_TRUE(vpc::ParseDateTime(text, t)) << text;
  return vpc::NanosFromDateTime(t);
}

class HostClockRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/modemclk-clock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // Five hours behind UTC, daylight saving used; the host is in the same zone.
    std::ofstream("MODEMCLK.CFG") << Settings("05:00:00", 1);
    const char* tz = getenv("TZ");
    if (tz) old_tz_ = tz;
    had_tz_ = tz != nullptr;
    SetTz("EST5");
    // The DOS console goes to standard output: into a file the test reads
    // during a run.
    fflush(stdout);
    saved_stdout_ = dup(1);
    StandIn::steps.clear();
    StandIn::allowed = true;
    StandIn::refuses = false;
  }
  void TearDown() override {
    fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  static void SetTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  // A run of `args` whose world serves UTC `utc` (the PC's clock starts
  // where the world's does), the host's clock `behind_ns` behind it.
  int RunAt(const std::string& utc, std::int64_t behind_ns, host::HostClockMode mode,
            std::vector<std::string> args = {"--fast"}, const host::ClockDriver& driver = kStandIn) {
    std::ofstream("world.toml") << "[clock]\nutc_start = \"" << utc << "Z\"\n[pc]\nerror_s = 0\n";
    args.insert(args.end(), {"--world=world.toml", "--trace=trace.json", "--log=runs.log"});
    host::Options o;
    std::string error;
    EXPECT_TRUE(host::ParseOptions(args, o, error)) << error;
    StandIn::now = UtcNs(utc) - behind_ns;
    fs::remove("runs.log");
    fs::remove("trace.json");
    const int console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fflush(stdout);
    dup2(console, 1);
    close(console);
    std::unique_ptr<host::HostClock> clock = host::MakeHostClock(mode, driver, o.max_step_ns);
    const int status = host::RunSession(o, *clock);
    fflush(stdout);
    dup2(saved_stdout_, 1);
    return status;
  }
  int Run(host::HostClockMode mode, std::int64_t behind_ns) {
    return RunAt("2026-12-16T15:00:00", behind_ns, mode);
  }
  // A column of the run's log line.
  std::string Logged(int column) {
    std::ifstream in("runs.log");
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') last = line;
    std::istringstream fields(last);
    std::string f;
    for (int i = 0; i <= column; ++i) fields >> f;
    return f;
  }
  double LoggedOffset() { return std::stod(Logged(6)); }
  std::string Console() {
    std::ifstream in("console.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_, old_cwd_;
  std::string old_tz_;
  bool had_tz_ = false;
  int saved_stdout_ = -1;
};

TEST_F(HostClockRun, QueryComparesAndSetStepsByTheSameOffset) {
  struct Case {
    host::HostClockMode mode;
    std::int64_t behind_ns;
    std::size_t steps;
    const char* word;
  } cases[] = {
      {host::HostClockMode::kQuery, 5 * kSecondNs, 0, "query"},
      {host::HostClockMode::kQuery, -90 * kSecondNs, 0, "query"},
      {host::HostClockMode::kSet, 5 * kSecondNs, 1, "stepped"},
      {host::HostClockMode::kSet, -3600 * kSecondNs - 250000000, 1, "stepped"},
  };
  for (const Case& c : cases) {
    StandIn::steps.clear();
    EXPECT_EQ(Run(c.mode, c.behind_ns), 0);
    // The DOS clock holds hundredths: the offset is the host's lag within
    // one of them.
    const double want = static_cast<double>(c.behind_ns) / kSecondNs;
    EXPECT_NEAR(LoggedOffset(), want, 0.011) << want;
    EXPECT_EQ(Logged(7), c.word);
    ASSERT_EQ(StandIn::steps.size(), c.steps) << want;
    if (c.steps) {
      EXPECT_NEAR(static_cast<double>(StandIn::steps[0]) / kSecondNs, want, 0.011);
    }
  }
  // Left alone, the host's clock is neither measured nor named.
  EXPECT_EQ(Run(host::HostClockMode::kLeave, 5 * kSecondNs), 0);
  EXPECT_EQ(Logged(6), "-");
  EXPECT_EQ(Logged(7), "-");
}

TEST_F(HostClockRun, WithoutTheRightToSetTheClockNothingIsDialled) {
  StandIn::allowed = false;
  EXPECT_EQ(Run(host::HostClockMode::kSet, 5 * kSecondNs), host::kExitNoPermission);
  EXPECT_TRUE(StandIn::steps.empty());
  // Stopped before the machine started: no trace, no log line.
  EXPECT_FALSE(fs::exists("trace.json"));
  EXPECT_FALSE(fs::exists("runs.log"));
  // --query needs no right.
  EXPECT_EQ(Run(host::HostClockMode::kQuery, 5 * kSecondNs), 0);
}

TEST_F(HostClockRun, TheMachinesOwnClockIsSteppedOnlyFromARealLine) {
  // Nothing listens on this port: a run that passes the rule fails to open
  // its line (69) before anything is dialled.
  const std::string nowhere = "tcp://127.0.0.1:1";
  struct Case {
    std::vector<std::string> args;
    int port;  // in MODEMCLK.CFG
    int status;
  } cases[] = {
      {{"--fast"}, 2, host::kExitBadUsage},
      {{}, 2, host::kExitBadUsage},                       // the world on COM2, the port used
      {{"--com1=" + nowhere}, 2, host::kExitBadUsage},    // a real line, but on another port
      {{"--com2=" + nowhere}, 2, host::kExitLineUnavailable},
      {{"--com2=" + nowhere}, 0x2F8, host::kExitLineUnavailable},  // COM2 by its address
      {{"--com1=" + nowhere}, 0x3F8, host::kExitLineUnavailable},
  };
  for (const Case& c : cases) {
    std::ofstream("MODEMCLK.CFG") << Settings("05:00:00", 1, c.port);
    for (bool allowed : {true, false}) {
      StandIn::allowed = allowed;
      // Refused whatever the rights, before they are asked.
      const int want = c.status == host::kExitBadUsage || allowed ? c.status : host::kExitNoPermission;
      EXPECT_EQ(RunAt("2026-12-16T15:00:00", 0, host::HostClockMode::kSet, c.args, kMachinesOwn), want)
          << c.args.size() << " " << c.port << " " << allowed;
      EXPECT_TRUE(StandIn::steps.empty());
      if (want != host::kExitLineUnavailable) EXPECT_FALSE(fs::exists("trace.json"));
    }
    // Only reading it is allowed everywhere.
    if (c.args.size() == 1 && c.args[0] == "--fast")
      EXPECT_EQ(RunAt("2026-12-16T15:00:00", 0, host::HostClockMode::kQuery, c.args, kMachinesOwn), 0);
  }
}

TEST_F(HostClockRun, AStepOverTheBoundOrRefusedIsNotASuccess) {
  struct Case {
    std::string bound;
    std::int64_t behind_ns;
    int status;
    const char* word;
  } cases[] = {
      {"--max-step=30", 31 * kSecondNs, host::kExitOverMaxStep, "over-max"},
      {"--max-step=30", -31 * kSecondNs, host::kExitOverMaxStep, "over-max"},
      {"--max-step=30", 29 * kSecondNs, 0, "stepped"},
      {"--max-step=0.5", kSecondNs, host::kExitOverMaxStep, "over-max"},
  };
  for (const Case& c : cases) {
    StandIn::steps.clear();
    EXPECT_EQ(RunAt("2026-12-16T15:00:00", c.behind_ns, host::HostClockMode::kSet, {"--fast", c.bound}), c.status)
        << c.bound << " " << c.behind_ns;
    EXPECT_EQ(Logged(7), c.word);
    EXPECT_EQ(StandIn::steps.size(), c.status == 0 ? 1u : 0u);
    // The program's own run is the same: it set the PC's clock.
    EXPECT_NE(Console().find("Time and Date have been set"), std::string::npos);
  }
  // A step the system refuses leaves the host's clock wrong: not a success.
  StandIn::refuses = true;
  EXPECT_EQ(RunAt("2026-12-16T15:00:00", 5 * kSecondNs, host::HostClockMode::kSet), host::kExitStepFailed);
  EXPECT_EQ(Logged(3), "step-failed");
  EXPECT_EQ(Logged(7), "step-failed");
  StandIn::refuses = false;
  // No bound: a clock years off is stepped.
  StandIn::steps.clear();
  EXPECT_EQ(RunAt("2026-12-16T15:00:00", 9LL * 365 * 86400 * kSecondNs, host::HostClockMode::kSet), 0);
  EXPECT_EQ(StandIn::steps.size(), 1u);
}

TEST_F(HostClockRun, ASettingsZoneThatIsNotTzsStopsBeforeTheRun) {
  struct Case {
    const char* tz;
    const char* behind;
    host::HostClockMode mode;
    int status;
  } cases[] = {
      {"America/Los_Angeles", "05:00:00", host::HostClockMode::kQuery, host::kExitZoneMismatch},
      {"America/Los_Angeles", "05:00:00", host::HostClockMode::kSet, host::kExitZoneMismatch},
      {"America/Los_Angeles", "08:00:00", host::HostClockMode::kQuery, 0},
      {"America/New_York", "05:00:00", host::HostClockMode::kQuery, 0},
      {"UTC", "05:00:00", host::HostClockMode::kQuery, host::kExitZoneMismatch},
      // Left alone, the host's clock does not care.
      {"America/Los_Angeles", "05:00:00", host::HostClockMode::kLeave, 0},
  };
  for (const Case& c : cases) {
    SetTz(c.tz);
    std::ofstream("MODEMCLK.CFG") << Settings(c.behind, 1);
    // December: standard time everywhere here.
    EXPECT_EQ(RunAt("2026-12-16T15:00:00", 0, c.mode), c.status) << c.tz << " " << c.behind;
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists("trace.json"));
      EXPECT_TRUE(Console().empty());
    }
  }
  // An offset the program cannot read is left to the program, which stops.
  SetTz("America/New_York");
  std::ofstream("MODEMCLK.CFG") << Settings("5 o'clock", 1);
  EXPECT_EQ(RunAt("2026-12-16T15:00:00", 0, host::HostClockMode::kQuery), 255);
  EXPECT_NE(Console().find("Illegal function call"), std::string::npos);
}

TEST_F(HostClockRun, ADaylightHourTzDoesNotHaveLeavesTheHostsClockAlone) {
  struct Case {
    const char* tz;
    int daylight_flag;
    int status;
  } cases[] = {
      {"America/New_York", 1, 0},
      // The settings ignore daylight saving where the zone has it.
      {"America/New_York", 0, host::kExitZoneMismatch},
      // The settings follow daylight saving where the zone has none.
      {"EST5", 1, host::kExitZoneMismatch},
      {"EST5", 0, 0},
  };
  for (const Case& c : cases) {
    SetTz(c.tz);
    std::ofstream("MODEMCLK.CFG") << Settings("05:00:00", c.daylight_flag);
    for (host::HostClockMode mode : {host::HostClockMode::kQuery, host::HostClockMode::kSet}) {
      StandIn::steps.clear();
      // July: daylight time in New York.
      EXPECT_EQ(RunAt("2026-07-16T15:00:00", 2 * kSecondNs, mode), c.status) << c.tz << " " << c.daylight_flag;
      EXPECT_EQ(Logged(7), c.status ? "wrong-zone" : mode == host::HostClockMode::kSet ? "stepped" : "query");
      EXPECT_EQ(StandIn::steps.size(), c.status == 0 && mode == host::HostClockMode::kSet ? 1u : 0u);
      // The program set the PC's clock as it always does.
      EXPECT_NE(Console().find("Time and Date have been set"), std::string::npos);
      if (c.status == 0) EXPECT_NEAR(LoggedOffset(), 2.0, 0.011);
    }
  }
}

TEST_F(HostClockRun, TheRepeatedHourIsReadAsTheProgramSetIt) {
  // When daylight saving ends, 01:30 local comes twice: the program adds
  // the daylight hour for the first and not for the second. Both runs set
  // the PC's clock to 01:30; the host must see two different UTC moments.
  struct Case {
    const char* tz;
    const char* behind;
    const char* utc;
    bool daylight;
  } cases[] = {
      {"America/New_York", "05:00:00", "2026-11-01T05:29:40", true},
      {"America/New_York", "05:00:00", "2026-11-01T06:29:40", false},
      {"America/Los_Angeles", "08:00:00", "2026-11-01T08:29:40", true},
      {"America/Los_Angeles", "08:00:00", "2026-11-01T09:29:40", false},
  };
  for (const Case& c : cases) {
    SetTz(c.tz);
    std::ofstream("MODEMCLK.CFG") << Settings(c.behind, 1);
    StandIn::steps.clear();
    EXPECT_EQ(RunAt(c.utc, 3 * kSecondNs, host::HostClockMode::kSet), 0) << c.tz << " " << c.utc;
    EXPECT_NE(Console().find("Local Time:  01:"), std::string::npos) << Console();
    EXPECT_EQ(Console().find("Daylight Savings in effect") != std::string::npos, c.daylight) << c.utc;
    ASSERT_EQ(StandIn::steps.size(), 1u);
    EXPECT_NEAR(static_cast<double>(StandIn::steps[0]) / kSecondNs, 3.0, 0.05) << c.tz << " " << c.utc;
  }
}

// The lines that name both zones.
TEST(SettingsZone, LinesNameBothZones) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    std::int32_t behind_s;
    bool agrees;
    const char* line;
  } cases[] = {
      {"America/Los_Angeles", 5 * 3600, false,
       "MODEMCLK.CFG says 05:00:00 behind UTC, TZ America/Los_Angeles is 08:00:00 behind"},
      {"America/Los_Angeles", 8 * 3600, true, ""},
      {"Europe/Berlin", 23 * 3600, false, "MODEMCLK.CFG says 23:00:00 behind UTC, TZ Europe/Berlin is 01:00:00 ahead"},
      {"Asia/Kolkata", 0, false, "MODEMCLK.CFG says 00:00:00 behind UTC, TZ Asia/Kolkata is 05:30:00 ahead"},
      {"<-0330>3:30", 3 * 3600 + 1800, true, ""},
      // Winter is the daylight time of this zone's rules (an hour less).
      {"Europe/Dublin", 0, true, ""},
      {"Australia/Sydney", -10 * 3600, true, ""},
      {"Nowhere/Atlantis", 5 * 3600, false,
       "MODEMCLK.CFG says 05:00:00 behind UTC, TZ Nowhere/Atlantis (names no zone, so UTC) is 00:00:00 behind"},
      {"Nowhere/Atlantis", 0, true, ""},
      {"", 5 * 3600, false, "MODEMCLK.CFG says 05:00:00 behind UTC, TZ (empty, so UTC) is 00:00:00 behind"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    std::string line;
    EXPECT_EQ(host::SettingsZoneAgrees(c.behind_s, line), c.agrees) << c.tz;
    EXPECT_EQ(line, c.line);
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
