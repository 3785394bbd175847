// The host's command line: machine options and the DOS command tail.
#include <gtest/gtest.h>

#include "host/options.h"

namespace {

// Arguments that are not machine options are joined in order, each with one space before it, so an
// empty list gives an empty tail and not a lone space. The first "--" ends option reading and is
// dropped; whatever follows is kept as it stands, a second "--" included: --fast -- -x 25 -- -h
// leaves " -x 25 -- -h".
TEST(HostOptions, CommandTailIsEverythingElseAsDosWouldStoreIt) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"246"}, " 246"},
      {{"2", "4", "6"}, " 2 4 6"},
      {{"--fast", "1", "--trace=t.json", "7"}, " 1 7"},
      {{"--", "--fast"}, " --fast"},
      {{"--fast", "--", "-x", "25", "--", "-h"}, " -x 25 -- -h"},
  };
  for (const Case& c : cases) {
    host::Options o;
    std::string error;
    ASSERT_TRUE(host::ParseOptions(c.args, o, error)) << error;
    EXPECT_EQ(o.command_tail, c.tail);
  }
}

// Naming one port leaves the others as they were: COM1 is index 0 and becomes kNone, while COM2,
// not mentioned, is still the simulated line.
TEST(HostOptions, MachineOptions) {
  host::Options o;
  std::string error;
  ASSERT_TRUE(host::ParseOptions({"--fast", "--start=2026-12-13T10:00:00.50", "--com1=none", "--world=w.toml"}, o,
                                 error));
  EXPECT_TRUE(o.fast);
  ASSERT_TRUE(o.start);
  EXPECT_EQ(vpc::FormatDateTime(*o.start), "2026-12-13T10:00:00.50");
  EXPECT_EQ(o.com[0].kind, host::LineKind::kNone);
  EXPECT_EQ(o.com[1].kind, host::LineKind::kSim);
  EXPECT_EQ(o.world_file, "w.toml");
}

// Asking for help is a successful parse, so a caller has to look at o.help itself and not wait for
// an error.
TEST(HostOptions, HelpByEitherName) {
  for (const char* name : {"-h", "--help"}) {
    host::Options o;
    std::string error;
    ASSERT_TRUE(host::ParseOptions({name}, o, error)) << error;
    EXPECT_TRUE(o.help) << name;
    EXPECT_EQ(o.command_tail, "") << name;
  }
}

TEST(HostOptions, LinesAndHostClock) {
  host::Options o;
  std::string error;
  ASSERT_TRUE(host::ParseOptions({"--com1=/dev/ttyS0", "--com2=rfc2217://ts.example:2001", "--com3=tcp://[::1]:7000",
                                  "--com4=./LINK", "--query", "--log=calls.log"},
                                 o, error))
      << error;
  // The scheme decides the kind and is cut from the target, brackets and port number staying; a
  // path is kept whole as a tty. LineName puts the scheme back.
  const std::pair<host::LineKind, const char*> want[] = {{host::LineKind::kTty, "/dev/ttyS0"},
                                                         {host::LineKind::kRfc2217, "ts.example:2001"},
                                                         {host::LineKind::kTcp, "[::1]:7000"},
                                                         {host::LineKind::kTty, "./LINK"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o.com[i].kind, want[i].first) << i;
    EXPECT_EQ(o.com[i].target, want[i].second) << i;
  }
  EXPECT_EQ(host::LineName(o.com[1]), "rfc2217://ts.example:2001");
  EXPECT_EQ(o.host_clock, host::HostClockMode::kQuery);
  EXPECT_EQ(o.log_file, "calls.log");
  ASSERT_TRUE(host::ParseOptions({"--query", "--set-host-clock"}, o, error));
  EXPECT_EQ(o.host_clock, host::HostClockMode::kSet);
  // No bound is an empty optional, distinct from --max-step=0 below, which is present and holds
  // zero.
  EXPECT_FALSE(o.max_step_ns);
  // Decimal seconds become whole nanoseconds and are compared exactly: 1.025 must give 1025000000,
  // with no rounding error.
  const std::pair<const char*, std::int64_t> bounds[] = {{"--max-step=30", 30000000000LL},
                                                         {"--max-step=0.5", 500000000LL},
                                                         {"--max-step=0", 0},
                                                         {"--max-step=1.025", 1025000000LL}};
  for (const auto& [arg, ns] : bounds) {
    ASSERT_TRUE(host::ParseOptions({"--set-host-clock", arg}, o, error)) << arg;
    ASSERT_TRUE(o.max_step_ns) << arg;
    EXPECT_EQ(*o.max_step_ns, ns) << arg;
  }
}

// --fast is refused beside a real line in either order, so the check cannot depend on which was
// read first. Three decimals pass as a step bound, four do not. The 130 digits are more than the
// 128-byte DOS command tail area can hold.
TEST(HostOptions, BadOptionsAreRefusedWithAReason) {
  const std::vector<std::string> bad[] = {
      {"--frobnicate"},
      // Not ours: a typo must not become weekday digits and cancel the call.
      {"-V"},
      {"-q"},
      {"-x"},
      {"-"},
      {"25", "-q"},
      {"--start=2026-13-01T00:00:00"},
      {"--start=2026-02-29T00:00:00"},
      {"--start=1979-12-31T23:59:59"},
      {"--start=2026-12-13 10:00:00"},
      {"--start=2026-12-13T24:00:00"},
      {"--com5=sim"},
      {"--com1=tcp"},
      {"--com1=tcp://"},
      {"--com2=rfc2217://"},
      {"--com2=ftp://host:21"},
      {"--fast", "--com2=/dev/ttyS0"},
      {"--com3=tcp://localhost:7000", "--fast"},
      {"--log="},
      {"--trace="},
      {"--max-step="},
      {"--max-step=-1"},
      {"--max-step=1.2345"},
      {"--max-step=.5"},
      {"--max-step=5."},
      {"--max-step=1e3"},
      {"--max-step=99999999999"},
      {std::string(130, '1')},
  };
  for (const auto& args : bad) {
    host::Options o;
    std::string error;
    // Only the first argument labels a failure, so no list here may be empty.
    EXPECT_FALSE(host::ParseOptions(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
