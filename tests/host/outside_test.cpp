// modemclk run from outside, as a new user would: a scratch folder, the
// built binary, its output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
};

class Outside : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/modemclk-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // Runs modemclk in the scratch folder with output to a file (redirected).
  Result Run(const std::string& args) {
    std::string cmd = "cd '" + dir_.string() + "' && '" MODEMCLK_BINARY "' " + args +
                      " </dev/null >out.txt 2>err.txt";
    int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(dir_ / "out.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
  }

  fs::path dir_;
};

const std::string kBanner =
    "Automated Computer Time Service (ACTS) ModemClock, ver 1.0\r\n"
    "MODEMCLK (c) 2026 the MODEMCLK project developers\r\n"
    "\r\n";
const std::string kGoodSettings = "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n5\r\n";

TEST_F(Outside, EmptyFolderHasNoSettings) {
  Result r = Run("");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Can't find MODEMCLK.CFG\r\n");
}

TEST_F(Outside, SettingsEndingEarlyStopWithTheFatalLine) {
  Write("MODEMCLK.CFG", "2\r\n0\r\n2400\r\n");
  Result r = Run("--fast");
  EXPECT_EQ(r.status, 255);
  ASSERT_TRUE(r.out.starts_with(kBanner)) << r.out;
  EXPECT_TRUE(std::regex_match(r.out.substr(kBanner.size()),
                               std::regex("\r\nInput past end of file in module MODEMCLK at address "
                                          "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << r.out;
}

TEST_F(Outside, NotACallDayWaitsTheExitPauseInVirtualTime) {
  Write("MODEMCLK.CFG", kGoodSettings);
  Result r = Run("--fast --start=2026-12-13T10:00:00 --trace=trace.json 246");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "Not specified day. Call not made.\r\n");
  std::ifstream trace(dir_ / "trace.json");
  std::string line, last;
  while (std::getline(trace, line)) last = line;
  // The exit pause of 5 seconds is 90 ticks, about 4.94 s of machine time.
  EXPECT_TRUE(std::regex_search(last, std::regex(R"(^\{"t":4\.9[0-9]+,"event":"end","status":0)"))) << last;
}

TEST_F(Outside, DefaultWorldSetsTheClock) {
  Write("MODEMCLK.CFG", kGoodSettings);
  Result r = Run("--fast --start=2026-12-16T10:00:00");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Dialing ACTS\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CONNECT 2400"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Time and Date have been set\r\n\r\n")) << r.out;
}

TEST_F(Outside, BadOptionIsAClearError) {
  Result r = Run("--nonsense");
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out, "");
}

}  // namespace
