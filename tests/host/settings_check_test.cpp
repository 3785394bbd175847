// The settings check: each value with its line, and a verdict that matches
// what the program itself does with the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/settings_check.h"
#include "tests/support/run_fixture.h"

namespace {

std::string Settings(const std::string& port, const std::string& irq, const std::string& rate,
                     const std::string& offset = "05:00:00", const std::string& init = "E1V1") {
  return port + "\r\n" + irq + "\r\n" + rate + "\r\n" + init + "\r\nATDT5551234\r\n" + offset + "\r\n1\r\n0\r\n";
}

// Formats the check's lines in the order it holds them, giving the full text that the expectations
// compare.
std::vector<std::string> Lines(const host::SettingsCheck& c) {
  std::vector<std::string> out;
  for (const auto& l : c.lines) out.push_back(l.Format());
  return out;
}

// Matches whole lines, not substrings, so an expected line must carry the right file name, line
// number and any "warning: " prefix.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Used for failure messages, so that a missed expectation shows everything the check printed.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Each case: a file, one line the check must print, and how the program
// itself ends with that file and no modem on the line (255: a fatal stop
// on the settings; 2: it got as far as the modem).
struct Case {
  const char* what;
  std::string file;
  // Only has to be among the lines printed; other lines may stand beside it.
  std::string line;
  int program_status;
  // Not the same as avoiding a fatal stop: IRQ 16 and port 0 both end with status 2, yet runs is
  // false because no modem could answer.
  bool runs;
};

TEST(SettingsCheck, VerdictMatchesTheProgramOnTheSameFile) {
  const Case cases[] = {
      {"sample", Settings("2", "0", "2400"), "MODEMCLK.CFG:3: rate 2400 bit/s (divisor 48)", 2, true},
      {"rate 0", Settings("2", "0", "0"), "MODEMCLK.CFG:3: rate 0: the UART has no divisor for it (2-115200)", 255,
       false},
      {"rate 1", Settings("2", "0", "1"), "MODEMCLK.CFG:3: rate 1: the UART has no divisor for it (2-115200)", 255,
       false},
      {"rate 2", Settings("2", "0", "2"), "MODEMCLK.CFG:3: rate 2 bit/s (divisor 57600)", 2, true},
      {"top rate", Settings("2", "0", "115200"), "MODEMCLK.CFG:3: rate 115200 bit/s (divisor 1)", 2, true},
      {"over the top", Settings("2", "0", "115201"),
       "MODEMCLK.CFG:3: rate 115201: the UART has no divisor for it (2-115200)", 255, false},
      {"negative rate", Settings("2", "0", "-2400"),
       "MODEMCLK.CFG:3: rate -2400: the UART has no divisor for it (2-115200)", 255, false},
      {"offset 25 h", Settings("2", "0", "2400", "25:00:00"),
       "MODEMCLK.CFG:6: offset \"25:00:00\": not a time of day (hh:mm:ss)", 255, false},
      {"offset a word", Settings("2", "0", "2400", "EST"),
       "MODEMCLK.CFG:6: offset \"EST\": not a time of day (hh:mm:ss)", 255, false},
      {"ends early", "2\r\n0\r\n2400\r\n",
       "MODEMCLK.CFG:4: init: the file ends before this value (3 of 8 values read; the program stops with "
       "\"Input past end of file\")",
       255, false},
      {"port too large for its field", Settings("99999", "0", "2400"),
       "MODEMCLK.CFG:1: port \"99999\": too large a number (the program stops with \"Overflow\")",
       255, false},
      {"init too long", Settings("2", "0", "2400", "05:00:00", std::string(256, 'X')),
       "MODEMCLK.CFG:4: init: longer than 255 characters (the program stops with \"Out of string space\")", 255,
       false},
      {"irq the PC does not have", Settings("2", "16", "2400"),
       "MODEMCLK.CFG:2: irq 16: the PC has no such line (1-15); the port stays closed", 2, false},
      {"no port", Settings("0", "0", "2400"), "MODEMCLK.CFG:1: port 0: opens no port, so no modem can answer", 2,
       false},
      {"not a number reads as 0", Settings("abc", "0", "2400"),
       "MODEMCLK.CFG:1: warning: port \"abc\" is not a number; the program reads it as 0", 2, false},
      {"base address", Settings("760", "3", "2400"),
       "MODEMCLK.CFG:1: port 760 (the UART at I/O 2F8h, COM2's address)", 2, true},
      {"three values on one line", "2 0 2400\r\nE1V1\r\nATDT5551234\r\n05:00:00\r\n1\r\n0\r\n",
       "MODEMCLK.CFG:1: rate 2400 bit/s (divisor 48)", 2, true},
      {"notes after the values", Settings("2", "0", "2400") + "\r\nmy notes\r\n",
       "MODEMCLK.CFG:10: warning: the program reads nothing after the eighth value; this is ignored", 2, true},
  };
  for (const Case& c : cases) {
    const host::SettingsCheck check = host::CheckSettingsBytes(c.file);
    const std::vector<std::string> lines = Lines(check);
    EXPECT_TRUE(check.found) << c.what;
    EXPECT_TRUE(Has(lines, c.line)) << c.what << "\n" << Joined(lines);
    EXPECT_EQ(check.runs(), c.runs) << c.what << "\n" << Joined(lines);
    // The program on the same file: a fatal stop exactly where the check
    // says it stops on a value.
    testing_support::RunFixture run;
    run.Settings(c.file);
    const testing_support::RunOutcome out = run.Run();
    EXPECT_EQ(out.result.status, c.program_status) << c.what << "\n" << out.console;
    // Ties the two verdicts together in both directions: a fatal line must go with status 255, and
    // status 255 with a fatal line. A port that stays closed has no fatal line and ends with 2.
    EXPECT_EQ(check.LinesFor(host::SettingsStop::kFatal).empty(), out.result.status != 255) << c.what;
  }
}

TEST(SettingsCheck, LfLineEndsAreNamedAsTheCause) {
  const host::SettingsCheck check = host::CheckSettingsBytes("2\n0\n2400\nE1V1\nATDT5551234\n05:00:00\n1\n0\n");
  const std::vector<std::string> fatal = check.LinesFor(host::SettingsStop::kFatal);
  ASSERT_EQ(fatal.size(), 1u) << Joined(Lines(check));
  EXPECT_TRUE(fatal[0].starts_with("MODEMCLK.CFG:1: port ")) << fatal[0];
  EXPECT_TRUE(fatal[0].ends_with("the file has LF line ends, and a number is read on across them: the program "
                                 "needs CR LF"))
      << fatal[0];
}

TEST(SettingsCheck, RealLineOnAPortTheSettingsDoNotUse) {
  struct LineCase {
    std::string port;
    std::string option;
    // Also decides the expected return value: an empty text means the check must accept the
    // option.
    std::string error;  // empty: accepted
  } cases[] = {
      {"2", "--com2=/dev/ttyS1", ""},
      {"2", "--com1=sim", ""},
      {"2", "--com1=none", ""},
      {"760", "--com2=tcp://localhost:5000", ""},
      {"2", "--com1=/dev/ttyS0",
       "--com1=/dev/ttyS0 is a real line for COM1, but MODEMCLK.CFG names COM2 (port 2): the program would never "
       "use it"},
      {"1016", "--com2=rfc2217://ts:2001",
       "--com2=rfc2217://ts:2001 is a real line for COM2, but MODEMCLK.CFG names COM1 (port 1016): the program "
       "would never use it"},
      {"768", "--com1=./LINK",
       "--com1=./LINK is a real line for COM1, but MODEMCLK.CFG names no COM line of this PC (port 768, I/O 300h): "
       "the program would never use it"},
      {"0", "--com2=./LINK",
       "--com2=./LINK is a real line for COM2, but MODEMCLK.CFG opens no port (port 0): the program would never use "
       "it"},
  };
  for (const LineCase& c : cases) {
    host::Options options;
    std::string error;
    ASSERT_TRUE(host::ParseOptions({c.option}, options, error)) << error;
    // Only the port varies. It may be a COM number or an I/O address: 760 is 2F8h, COM2, so a real
    // line on COM2 is accepted, while 1016 is 3F8h, COM1, so one on COM2 is refused.
    const host::SettingsCheck check = host::CheckSettingsBytes(Settings(c.port, "3", "2400"));
    EXPECT_EQ(host::CheckLinesAgainstSettings(check, options, error), c.error.empty()) << c.option;
    // The message is compared only on a refusal; for an accepted option the test says nothing
    // about what error holds.
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
