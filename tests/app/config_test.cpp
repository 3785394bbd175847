// The settings file reader and LoadCallSettings.
#include "app/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

#include "app/driver.h"
#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::StopLine;
using app_test::Str;
using app_test::View;

// ---- The reads, on bytes in memory ------------------------------------------------

class ReaderTest : public ::testing::Test {
 protected:
  // The view holds a pointer and a length, not the characters, so the text is kept in bytes_
  // first; the caller's argument is often a temporary that is gone before the first read.
  void Start(const std::string& bytes) {
    bytes_ = bytes;
    app::StartTextReader(reader_, View(bytes_));
  }
  // Text, Line and Number go on from where the last read of the same reader stopped, so the order
  // of calls in a test is part of what it checks.
  std::string Text() {
    app::ReadTextValue(reader_, text_);
    return Str(text_);
  }
  std::string Line() {
    app::ReadWholeLine(reader_, text_);
    return Str(text_);
  }
  std::int32_t Number(int width = 16) { return app::ReadNumberValue(reader_, width); }

  std::string bytes_;
  app::ConfigReader reader_{};
  app::SettingText text_;
};

// A value uses up one ending and no more. After "8," the comma is gone but the CR LF is still
// there, so the next read finds an empty value and gives 0.
TEST_F(ReaderTest, NumberValueEndings) {
  Start("12 ,34\r\n 7  8,\r\n\r\n9\r5\n\r6\r\n\n\r7\r\n-3");
  EXPECT_EQ(Number(), 12);   // a blank, then a comma after blanks, used up
  EXPECT_EQ(Number(), 34);   // CR LF used up
  EXPECT_EQ(Number(), 7);    // a blank; "8" is given back
  EXPECT_EQ(Number(), 8);    // the comma
  EXPECT_EQ(Number(), 0);    // the empty rest of the line
  EXPECT_EQ(Number(), 0);    // an empty line
  EXPECT_EQ(Number(), 9);    // a lone CR; "5" is given back
  EXPECT_EQ(Number(), 56);   // LF joins the digits, the CR after it is dropped
  EXPECT_EQ(Number(), 7);    // also when the LF comes first
  EXPECT_EQ(Number(), -3);   // the end of the file ends the last value
}

TEST_F(ReaderTest, TextValueTrimsAndDropsLineFeeds) {
  Start("  \t ab  cd \t  \r\nab\ncd\r\nab\n\rcd\r\n\r\n\"a, b \"  ,c  \r\n\"x\r\ny\" z\r\n\"open");
  EXPECT_EQ(Text(), "ab  cd \t");  // leading blanks and tabs go, trailing blanks only
  EXPECT_EQ(Text(), "abcd");       // a line feed is dropped
  EXPECT_EQ(Text(), "abcd");       // and a CR straight after it does not end the value
  EXPECT_EQ(Text(), "");           // an empty line
  EXPECT_EQ(Text(), "a, b ");      // quoted: commas and blanks stay; the comma after is used
  EXPECT_EQ(Text(), "c");
  EXPECT_EQ(Text(), "x\r\ny");     // quoted line ends stay; "z" is given back
  EXPECT_EQ(Text(), "z");
  EXPECT_EQ(Text(), "open");       // the end of the file closes an open quote
}

// Unlike ReadTextValue, this read keeps leading blanks, commas, quotes and line feeds as they
// stand, which is what a dial string with commas needs.
TEST_F(ReaderTest, WholeLineKeepsEverythingUpToACarriageReturn) {
  Start("  a, \"b\"\t\r\nx\n\ry\rz\r");
  EXPECT_EQ(Line(), "  a, \"b\"\t");
  EXPECT_EQ(Line(), "x\n\ry");  // LF ends nothing, nor does a CR straight after it
  EXPECT_EQ(Line(), "z");       // "z" was given back after the lone CR
}

TEST_F(ReaderTest, CtrlZEndsTheFileAndNulIsDropped) {
  // The literals are split so that the escapes end where they should: "\04" would be one octal
  // character, and "\x1A8" would take the 8 into the hex number. The s suffix keeps the length
  // past the NULs.
  Start("2\0" "4\r\nE1\0V1\r\n7\x1A" "8\r\n"s);
  EXPECT_EQ(Number(), 24);
  EXPECT_EQ(Text(), "E1V1");
  EXPECT_EQ(Number(), 7);
}

// ---- LoadCallSettings on the virtual PC --------------------------------------------

const std::string kExample =
    "2\r\n0\r\n2400\r\nE1V1\r\nATDT9,5551234\r\n05:00:00\r\n1\r\n5\r\n";

// The rate has 32 bits and the other numbers 16, so 32768 is a valid rate but overflows as a port.
struct Expected {
  std::int16_t port, irq;
  std::int32_t baud;
  std::string init, dial, offset;
  std::int16_t dst, pause;
};

struct LoadCase {
  const char* name;
  std::string file;
  Expected settings;
};

class LoadTest : public ::testing::Test {
 protected:
  // Clears the settings before each run, so a value left by the previous case cannot make this one
  // pass. Returns the program's exit status, 0 when loading returned normally.
  int Load(const std::string& content, vpc::MemoryFile file = {}) {
    file.content = content;
    m.machine.AddFile("MODEMCLK.CFG", file);
    app::ResetConfigState();
    return m.Run([] { app::LoadCallSettings(); });
  }
  void ExpectStop(const std::string& error) {
    EXPECT_EQ(m.console().find(StopLine(error)), 0u) << m.console();
  }
  AppMachine m;
};

// Reads the global callSettings that the last load filled, so it must follow a successful Load.
void ExpectSettings(const Expected& e, const char* name) {
  const app::CallSettings& s = app::callSettings;
  EXPECT_EQ(s.portNumber, e.port) << name;
  EXPECT_EQ(s.irqNumber, e.irq) << name;
  EXPECT_EQ(s.baudRate, e.baud) << name;
  EXPECT_EQ(Str(s.initString), e.init) << name;
  EXPECT_EQ(Str(s.dialString), e.dial) << name;
  EXPECT_EQ(Str(s.utcOffset), e.offset) << name;
  EXPECT_EQ(s.useDstCode, e.dst) << name;
  EXPECT_EQ(s.exitPauseSeconds, e.pause) << name;
}

// The values are read in a fixed order with nothing to mark them, so one stray item shifts the
// rest. In the semicolon case ";" and "COM" are read as numbers and give 0 for irq and rate,
// "port" becomes the init text, and the lines "0" and "2400" become dial and offset. Halves round
// to the even number: 2.5 and 1.5 both give 2.
TEST_F(LoadTest, ReadsTheEightValues) {
  const Expected example{2, 0, 2400, "E1V1", "ATDT9,5551234", "05:00:00", 1, 5};
  // The last four values of the example, for cases that vary only the first four.
  const std::string tail = "ATDT9,5551234\r\n05:00:00\r\n1\r\n5\r\n";
  const LoadCase cases[] = {
      {"example", kExample, example},
      {"three on one line", "2, 0 ,  2400\r\nE1V1\r\n" + tail, example},
      {"no final line end", kExample.substr(0, kExample.size() - 2), example},
      {"Ctrl-Z and junk after", kExample + "\x1A" "junk", example},
      {"text after the eighth value", kExample + "garbage\r\n", example},
      {"lone CR line ends", "2\r0\r2400\rE1V1\rATDT9,5551234\r05:00:00\r1\r5", example},
      {"semicolon comment shifts the values", "2 ; COM port\r\n0\r\n2400\r\nE1V1\r\n" + tail,
       {2, 0, 0, "port", "0", "2400", 0, 0}},
      {"empty lines", "2\r\n\r\n2400\r\n\r\nATDT\r\n\r\n1\r\n\r\n", {2, 0, 2400, "", "ATDT", "", 1, 0}},
      {"init with an unquoted comma", "2\r\n0\r\n2400\r\nE1,V1\r\nATDT9,555\r\n05:00:00\r\n",
       {2, 0, 2400, "E1", "V1", "ATDT9", 555, 5}},
      {"quoted init and offset", "2\r\n0\r\n2400\r\n\"E1, V1 \"\r\n  ATDT 9 \r\n\"05:00:00\"\r\n1\r\n5\r\n",
       {2, 0, 2400, "E1, V1 ", "  ATDT 9 ", "05:00:00", 1, 5}},
      {"limits and rounding", "-32768\r\n&HFFFF\r\n32768\r\nE1V1\r\n" + std::string("ATDT\r\nx\r\n2.5\r\n1.5\r\n"),
       {-32768, -1, 32768, "E1V1", "ATDT", "x", 2, 2}},
      {"NUL bytes dropped", "2\0" "0\r\n0\r\n2400\r\nE1\0V1\r\nATDT\r\nx\r\n1\r\n5\r\n"s,
       {20, 0, 2400, "E1V1", "ATDT", "x", 1, 5}},
  };
  for (const LoadCase& c : cases) {
    // A load that stopped ends the test here, because the settings it leaves would only add
    // misleading mismatches.
    ASSERT_EQ(Load(c.file), 0) << c.name << "\n" << m.console();
    ExpectSettings(c.settings, c.name);
  }
}

// What counts is the text kept, not the characters read. Blanks after the init text and the quotes
// around the offset cost nothing, but the dial string is a whole line, so a single blank after a
// full one is already too much.
TEST_F(LoadTest, LongestTextsFitAndLongerOnesStop) {
  const std::string full(app::kSettingTextCapacity, 'A');
  ASSERT_EQ(Load("1\r\n0\r\n0\r\n" + full + "      \r\n" + full + "\r\n\"" + full + "\"\r\n0\r\n0\r\n"), 0);
  EXPECT_EQ(Str(app::callSettings.initString), full);
  EXPECT_EQ(Str(app::callSettings.dialString), full);
  EXPECT_EQ(Str(app::callSettings.utcOffset), full);

  for (const std::string& file : {"1\r\n0\r\n0\r\n" + full + "A\r\nATDT\r\nx\r\n0\r\n0\r\n",
                                 "1\r\n0\r\n0\r\nE1\r\n" + full + " \r\nx\r\n0\r\n0\r\n",
                                 "1\r\n0\r\n0\r\nE1\r\nATDT\r\n\"" + full + "A\"\r\n0\r\n0\r\n"}) {
    // A new machine for each stop starts with an empty console, so the message can be required at
    // position 0.
    AppMachine fresh;
    fresh.machine.AddFile("MODEMCLK.CFG", vpc::MemoryFile{file});
    EXPECT_EQ(fresh.Run([] { app::LoadCallSettings(); }), 255);
    EXPECT_EQ(fresh.console().find(StopLine("Out of string space")), 0u) << fresh.console();
  }
}

struct StopCase {
  const char* name;
  std::string file;
  std::string error;
};

// An empty eighth line reads as 0, but a file that ends before the eighth value stops the program.
// In the LF-only file the line feeds drop out and the first number runs on as 202400 and more, too
// large for a 16-bit port. 32767.5 rounds to 32768, one past the limit.
TEST_F(LoadTest, BadFilesStop) {
  const StopCase cases[] = {
      {"empty file", "", "Input past end of file"},
      {"blanks only", "   ", "Input past end of file"},
      {"seven values", kExample.substr(0, kExample.rfind("5\r\n")), "Input past end of file"},
      {"Ctrl-Z before the eighth", "2\r\n0\r\n2400\r\nE1V1\r\nATDT\r\n05:00:00\r\n1\r\n\x1A" "5\r\n",
       "Input past end of file"},
      {"LF-only line ends", "2\n0\n2400\nE1V1\nATDT9,5551234\n05:00:00\n1\n5\n", "Overflow"},
      {"32768 as port", "32768\r\n0\r\n2400\r\nE1V1\r\nATDT\r\nx\r\n1\r\n5\r\n", "Overflow"},
      {"-32769 as irq", "2\r\n-32769\r\n2400\r\nE1V1\r\nATDT\r\nx\r\n1\r\n5\r\n", "Overflow"},
      {"32767.5 rounds out", "2\r\n0\r\n2400\r\nE1V1\r\nATDT\r\nx\r\n1\r\n32767.5\r\n", "Overflow"},
      {"&H10000 in 16 bits", "&H10000\r\n0\r\n2400\r\nE1V1\r\nATDT\r\nx\r\n1\r\n5\r\n", "Overflow"},
      {"2^31 as rate", "2\r\n0\r\n2147483648\r\nE1V1\r\nATDT\r\nx\r\n1\r\n5\r\n", "Overflow"},
      {"1E999", "1E999\r\n", "Overflow"},
  };
  for (const StopCase& c : cases) {
    AppMachine fresh;
    fresh.machine.AddFile("MODEMCLK.CFG", vpc::MemoryFile{c.file});
    EXPECT_EQ(fresh.Run([] { app::LoadCallSettings(); }), 255) << c.name;
    EXPECT_EQ(fresh.console().find(StopLine(c.error)), 0u) << c.name << "\n" << fresh.console();
  }
}

TEST_F(LoadTest, OpenErrorsStopWithTheirTexts) {
  vpc::MemoryFile locked;
  locked.locked = true;
  vpc::MemoryFile no_access;
  no_access.no_access = true;
  struct {
    const char* name;
    vpc::MemoryFile file;
    bool present;
    std::string error;
  } cases[] = {
      {"locked", locked, true, "Permission denied"},
      {"access denied", no_access, true, "Path/File access error"},
      {"gone", {}, false, "File not found"},
  };
  for (auto& c : cases) {
    AppMachine fresh;
    // The "gone" case adds no file at all, so the open itself has to fail.
    if (c.present) fresh.machine.AddFile("MODEMCLK.CFG", c.file);
    EXPECT_EQ(fresh.Run([] { app::LoadCallSettings(); }), 255) << c.name;
    EXPECT_EQ(fresh.console().find(StopLine(c.error)), 0u) << c.name << "\n" << fresh.console();
  }

  // Every handle taken by earlier opens.
  AppMachine full;
  // The file is there and readable, which leaves the lack of handles as the only reason for the
  // open to fail.
  full.machine.AddFile("MODEMCLK.CFG", vpc::MemoryFile{kExample});
  EXPECT_EQ(full.Run([] {
    std::uint16_t handle = 0;
    // Opens the file until DOS refuses and closes none of the handles, so the open inside
    // LoadCallSettings finds none left.
    while (platform::OpenFile("MODEMCLK.CFG", handle) == platform::dos_error::kNone) {
    }
    app::LoadCallSettings();
  }), 255);
  EXPECT_EQ(full.console().find(StopLine("Too many files")), 0u) << full.console();
}

// Sets a number and a text first, so the reset has something to clear. The text is checked by its
// length, which is what marks it as empty.
TEST(ResetConfigState, ZeroesTheSettings) {
  app::callSettings.portNumber = 3;
  app::callSettings.initString.Append("E1");
  app::ResetConfigState();
  EXPECT_EQ(app::callSettings.portNumber, 0);
  EXPECT_EQ(app::callSettings.initString.length, 0);
}

}  // namespace
