// The host's clock through a stand-in driver (the real one is never
// stepped by a test): --query compares the clock the program set with the
// host's, --set-host-clock steps the host's by that offset once, and without
// the right to set the clock the run stops before anything is dialled.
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
#include "sim/world.h"
#include "vpc/date_time.h"

namespace {

namespace fs = std::filesystem;

struct StandIn {
  static inline std::int64_t now = 0;
  static inline bool allowed = true;
  static inline std::vector<std::int64_t> steps;
  static std::int64_t Now() { return now; }
  static bool MayStep(std::string& why) {
    if (!allowed) why = "no right to set the clock (CAP_SYS_TIME)";
    return allowed;
  }
  static bool Step(std::int64_t offset_ns, std::string&) {
    steps.push_back(offset_ns);
    return true;
  }
};
const host::HostClock kStandIn{"stand-in", StandIn::Now, StandIn::MayStep, StandIn::Step};

constexpr std::int64_t kSecondNs = 1000000000LL;

class HostClockRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/modemclk-clock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // Five hours behind UTC, daylight saving used, no exit pause; the host
    // is in the same zone.
    std::ofstream("MODEMCLK.CFG") << "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n";
    const char* tz = getenv("TZ");
    if (tz) old_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "EST5", 1);
    tzset();
    // The DOS console goes to standard output: out of the test's way.
    fflush(stdout);
    saved_stdout_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    StandIn::steps.clear();
    StandIn::allowed = true;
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

  // A --fast run from a fixed PC clock, the host's clock `behind_ns` behind
  // the service's UTC at the start.
  int Run(host::HostClockMode mode, std::int64_t behind_ns) {
    host::Options o;
    std::string error;
    EXPECT_TRUE(host::ParseOptions({"--fast", "--start=2026-12-16T10:00:00", "--trace=trace.json", "--log=runs.log"},
                                   o, error))
        << error;
    o.host_clock = mode;
    vpc::DateTime start;
    vpc::ParseDateTime("2026-12-16T10:00:00", start);
    StandIn::now = sim::UtcFromPcLocal(sim::DefaultWorld(), vpc::NanosFromDateTime(start)) - behind_ns;
    return host::RunSession(o, kStandIn);
  }
  // The HOST-OFFSET column of the run's log line, in seconds.
  double LoggedOffset() {
    std::ifstream in("runs.log");
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') last = line;
    std::istringstream fields(last);
    std::string f[7];
    for (auto& x : f) fields >> x;
    return std::stod(f[6]);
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
  } cases[] = {
      {host::HostClockMode::kQuery, 5 * kSecondNs, 0},
      {host::HostClockMode::kQuery, -90 * kSecondNs, 0},
      {host::HostClockMode::kSet, 5 * kSecondNs, 1},
      {host::HostClockMode::kSet, -3600 * kSecondNs - 250000000, 1},
  };
  for (const Case& c : cases) {
    StandIn::steps.clear();
    fs::remove("runs.log");
    EXPECT_EQ(Run(c.mode, c.behind_ns), 0);
    // The DOS clock holds hundredths: the offset is the host's lag within
    // one of them.
    const double want = static_cast<double>(c.behind_ns) / kSecondNs;
    EXPECT_NEAR(LoggedOffset(), want, 0.011) << want;
    ASSERT_EQ(StandIn::steps.size(), c.steps) << want;
    if (c.steps) {
      EXPECT_NEAR(static_cast<double>(StandIn::steps[0]) / kSecondNs, want, 0.011);
    }
  }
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

}  // namespace
