// World description files: every key read, every kind of mistake reported
// by name, and the example worlds kept loadable.
#include "sim/world_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/calendar.h"

namespace {

// Drives the world-file loader from both sides: texts it must accept, with the resulting fields
// compared, and texts it must refuse, with the error compared. A config goes in by reference,
// mostly holding the defaults, and a successful load writes over just the settings the text names,
// so what it held before matters. A refused load must leave it as it was, which is checked by
// comparing its JSON form with that of the defaults. The same JSON is then tested for its own
// form, and the example worlds are loaded from the source tree.
TEST(WorldFile, ReadsEveryKey) {
  const char* text = R"(
[modem]
echo = false
verbose = false
quiet = true
x_level = 3
s7 = 45
no_dial_tone_text = "NO DIALTONE"
lower_case = true
silent = true
dtr_hangup_result = true

[exchange]
outcomes = ["busy", "no_answer", "no_dial_tone", "silent", "connect"]
answer_s = 2
train_s = 0.5
busy_s = 3.25

[service]
call_length_s = 56
header = false
dut1 = "-.4"
leap = 2
raw_lines = ["a", "b *"]
raw_repeat_last = false

[clock]
utc_start = "2024-03-10T06:59:50.125Z"

[pc]
zone = "+05:30"
us_dst = false
error_s = 12

[faults]
seed = 99
noise_rate = 0.1
lost_rate = 0.2
repeat_rate = 0.3
xoff_rate = 0.4
silent_rate = 0.5
lower_case_rate = 0.6
late_carrier_rate = 0.7
late_carrier_s = 8
dropped_carrier_rate = 0.8
garbage_rate = 0.9
garbage_min_bytes = 10
garbage_max_bytes = 20
)";
  sim::WorldConfig w = sim::DefaultWorld();
  std::string error;
  // Stops the test on failure, since the field checks below mean nothing for a config that was not
  // filled.
  ASSERT_TRUE(sim::LoadWorldText(text, "test.toml", w, error)) << error;
  EXPECT_FALSE(w.modem.echo);
  EXPECT_FALSE(w.modem.verbose);
  EXPECT_TRUE(w.modem.quiet);
  EXPECT_EQ(w.modem.x_level, 3);
  EXPECT_EQ(w.modem.s7_s, 45);
  EXPECT_EQ(w.modem.no_dial_tone_text, "NO DIALTONE");
  EXPECT_TRUE(w.modem.lower_case && w.modem.silent && w.modem.dtr_hangup_result);
  using O = sim::DialOutcome;
  EXPECT_EQ(w.exchange.outcomes, (std::vector<O>{O::kBusy, O::kNoAnswer, O::kNoDialTone, O::kSilent, O::kConnect}));
  // The text says 2, a TOML integer; a setting in seconds takes it as 2.0. The call length, PC
  // error and late carrier time are written the same way.
  EXPECT_EQ(w.exchange.answer_s, 2.0);
  EXPECT_EQ(w.exchange.train_s, 0.5);
  EXPECT_EQ(w.exchange.busy_s, 3.25);
  EXPECT_EQ(w.service.call_length_s, 56.0);
  EXPECT_FALSE(w.service.header);
  // Kept as the text it was written in, sign and bare point included, not as a number.
  EXPECT_EQ(w.service.dut1, "-.4");
  EXPECT_EQ(w.service.leap, 2);
  EXPECT_EQ(w.service.raw_lines, (std::vector<std::string>{"a", "b *"}));
  EXPECT_FALSE(w.service.raw_repeat_last);
  // The start time is optional and has no value until a file sets it, so this must stop the test
  // before the next line dereferences it.
  ASSERT_TRUE(w.utc_start_ns);
  EXPECT_EQ(sim::FormatUtcTimestamp(*w.utc_start_ns), "2024-03-10T06:59:50.125Z");
  EXPECT_EQ(w.pc.zone_offset_s, 5 * 3600 + 30 * 60);
  EXPECT_FALSE(w.pc.us_dst);
  EXPECT_EQ(w.pc.error_s, 12.0);
  EXPECT_EQ(w.faults.seed, 99u);
  // The nine rates run from 0.1 to 0.9 with no value used twice, so a key stored in another rate's
  // field fails here. Exact comparison works because the file's decimal and the literal round to
  // the same double.
  EXPECT_EQ(w.faults.noise_rate, 0.1);
  EXPECT_EQ(w.faults.lost_rate, 0.2);
  EXPECT_EQ(w.faults.repeat_rate, 0.3);
  EXPECT_EQ(w.faults.xoff_rate, 0.4);
  EXPECT_EQ(w.faults.silent_rate, 0.5);
  EXPECT_EQ(w.faults.lower_case_rate, 0.6);
  EXPECT_EQ(w.faults.late_carrier_rate, 0.7);
  EXPECT_EQ(w.faults.late_carrier_s, 8.0);
  EXPECT_EQ(w.faults.dropped_carrier_rate, 0.8);
  EXPECT_EQ(w.faults.garbage_rate, 0.9);
  EXPECT_EQ(w.faults.garbage_min_bytes, 10);
  EXPECT_EQ(w.faults.garbage_max_bytes, 20);

  // Keys left out keep the defaults; a native TOML date-time works too.
  sim::WorldConfig partial = sim::DefaultWorld();
  ASSERT_TRUE(sim::LoadWorldText("[clock]\nutc_start = 2024-03-10T01:59:50-05:00\n", "t", partial, error)) << error;
  // The offset is applied on reading: 01:59:50 at -05:00 is 06:59:50 UTC. The milliseconds are
  // printed even when zero.
  EXPECT_EQ(sim::FormatUtcTimestamp(*partial.utc_start_ns), "2024-03-10T06:59:50.000Z");
  ASSERT_TRUE(sim::LoadWorldText("clock = { utc_start = 2024-03-10 01:59:50-05:00 } # T or blank\n", "t", partial,
                                 error))
      << error;
  EXPECT_EQ(sim::FormatUtcTimestamp(*partial.utc_start_ns), "2024-03-10T06:59:50.000Z");
  // Both loads named only the clock, so these must still be the default world's values: echo on,
  // five hours behind UTC, 97.4 s slow.
  EXPECT_TRUE(partial.modem.echo);
  EXPECT_EQ(partial.pc.zone_offset_s, -5 * 3600);
  EXPECT_EQ(partial.pc.error_s, -97.4);
}

TEST(WorldFile, ReportsEachMistakeByKeyAndLeavesTheConfigUntouched) {
  struct Case {
    const char* text;
    const char* message;  // must appear in the error
  };
  // Messages starting with "t.toml:" also pin the line, counted from 1; the others leave it open.
  // Some literals are split after a hex escape because C++ would otherwise take the next
  // character, such as the c of "cho" or the 3 of "3:30", as another hex digit. In the clock rows
  // each value is valid alone and only the sum fails: 1e9 s is about 31.7 years, which carries the
  // end of 2261 into 2293.
  const Case cases[] = {
      {"colour = 1\n", "t.toml:1: colour: unknown key"},
      {"[modem]\necho = true\nbaud = 2400\n", "t.toml:3: modem.baud: unknown key"},
      {"[network]\n", "network: unknown key"},
      {"modem = 1\n", "modem: expected a table"},
      {"[modem]\necho = \"yes\"\n", "modem.echo: expected true or false"},
      {"[modem]\ns7 = 2.5\n", "modem.s7: expected a whole number"},
      {"[modem]\ns7 = 300\n", "modem.s7: must be from 0 to 255"},
      {"[modem]\nno_dial_tone_text = \"NO TONE\"\n", "modem.no_dial_tone_text: must be"},
      {"[exchange]\noutcomes = \"connect\"\n", "exchange.outcomes: expected a list"},
      {"[exchange]\noutcomes = []\n", "exchange.outcomes: must hold 1 to"},
      {"[exchange]\noutcomes = [\"connect\", \"ringing\"]\n", "exchange.outcomes: unknown outcome \"ringing\""},
      {"[exchange]\noutcomes = [1]\n", "exchange.outcomes: expected a string"},
      {"[exchange]\nanswer_s = -1\n", "exchange.answer_s: must be from 0"},
      {"[service]\ncall_length_s = 0\n", "service.call_length_s: must be above 0"},
      {"[service]\ncall_length_s = inf\n", "service.call_length_s: must be above 0"},
      {"[service]\ndut1 = \"0.1\"\n", "service.dut1: must be a sign"},
      {"[service]\nleap = 3\n", "service.leap: must be from 0 to 2"},
      {"[clock]\nutc_start = \"2024-03-10 06:59:50\"\n", "clock.utc_start: \"2024-03-10 06:59:50\" is not of the form"},
      {"[clock]\nutc_start = 2024-03-10T06:59:50\n", "clock.utc_start: needs a UTC offset"},
      {"[clock]\nutc_start = \"4050-01-01T00:00:00Z\"\n", "clock.utc_start: must lie between the years 1678 and 2261"},
      {"[pc]\nzone = \"-5\"\n", "pc.zone: \"-5\" is not of the form"},
      {"[pc]\nzone = \"+15:00\"\n", "pc.zone"},
      {"[faults]\nseed = -1\n", "faults.seed: must not be negative"},
      {"[faults]\nnoise_rate = 1.5\n", "faults.noise_rate: must be from 0 to 1"},
      {"[faults]\nnoise_rate = nan\n", "faults.noise_rate: must be from 0 to 1"},
      {"[pc]\nerror_s = -inf\n", "pc.error_s: must be from"},
      {"[faults]\ngarbage_max_bytes = 9223372036854775807\n", "faults.garbage_max_bytes: must be from 1 to 100000"},
      // A clock error of decades moves the PC clock past what 64-bit
      // nanoseconds hold; it once wrapped round to 1709.
      {"[pc]\nerror_s = 1e9\n[clock]\nutc_start = 2261-12-31T00:00:00Z\n",
       "t.toml:2: pc.error_s: puts the PC clock at clock.utc_start outside the years 1677-2262"},
      {"pc = { error_s = -1e9 }\n[clock]\nutc_start = \"1678-01-01T00:00:00Z\"\n",
       "t.toml:1: pc.error_s: puts the PC clock"},
      {"[faults]\ngarbage_min_bytes = 500\ngarbage_max_bytes = 400\n", "faults.garbage_min_bytes: must not exceed"},
      // The TOML library's bare-word reader reaches undefined behaviour on
      // bytes above 127; quotes inside a bare word open no string for it.
      {"[modem]\n\xC3\xA9" "cho = true\n", "t.toml:2: a byte above 127 outside a string"},
      {"[faults]\nseed = 20x'''\xCF\xBB'''\n", "t.toml:2: a byte above 127 outside a string"},
      {"[faults]\nseed = 20x'''['''\xCF\xBB'''\n", "t.toml:2: a byte above 127 outside a string"},
      // In a multi-line string the library asks the same of the byte after
      // a backslash and of the first after a line-ending backslash.
      {"[service]\nraw_lines = [\"\"\"a\\\xC2\xBF\"\"\"]\n", "t.toml:2: a byte above 127"},
      {"[service]\nraw_lines = [\"\"\"a\\\n  \xC2\xBF\"\"\"]\n", "t.toml:3: a byte above 127"},
      // Shapes the library's readers take for something they are not, and
      // then read on without checking what they assumed: refused first.
      {"# x\n[.m]\n", "t.toml:2: a table name starts with a dot"},
      {"[[ ..s]]\n", "t.toml:1: a table name starts with a dot"},
      {"[faults]\nx = [1,\n}}\n", "t.toml:3: a '}' where a list expects a value"},
      {"[clock]\nutc_start = 1013-06-08T\x11" "3:30:00Z\n", "t.toml:2: a date and time with no hour after its T"},
      {"[clock]\nutc_start = 2024-03-10t_6:59:50Z\n", "t.toml:2: a date and time with no hour"},
      {"x = [5-01-16-es 2, 3]\n", "t.toml:1: a value followed by a blank and a lone digit"},
      {"x = {y = 2024-03-10 0}\n", "t.toml:1: a value followed by a blank and a lone digit"},
      {"[modem\necho = true\n", "t.toml:1:"},
      {"[modem]\necho = true\necho = false\n", "t.toml:3:"},
  };
  for (const Case& c : cases) {
    // A fresh config and error for each row, so that nothing left by one row can hide or cause a
    // failure in the next.
    sim::WorldConfig w = sim::DefaultWorld();
    std::string error;
    EXPECT_FALSE(sim::LoadWorldText(c.text, "t.toml", w, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    // Catches a half-applied file. A row may hold a good key beside the bad one, such as the valid
    // utc_start next to an error_s of 1e9, and even the good one must not reach the config.
    EXPECT_EQ(sim::WorldConfigJson(w), sim::WorldConfigJson(sim::DefaultWorld())) << c.text;
  }
  sim::WorldConfig w;
  std::string error;
  EXPECT_FALSE(sim::LoadWorldFile("/nonexistent/world.toml", w, error));
  // Compared whole: with nothing read there is no line to name, so the path is followed directly
  // by the reason.
  EXPECT_EQ(error, "/nonexistent/world.toml: cannot open the world file");
  // On Linux a directory can be opened for reading and fails only when read, so a successful open
  // is not proof enough.
  EXPECT_FALSE(sim::LoadWorldFile("/", w, error));  // a directory is not a world file
  // In strings such bytes are the strings' own.
  for (const char* text : {"[service]\nraw_lines = [\"\xC3\xA9\", '\xC3\xA9', '''x\n\xC3\xA9''', \"\"\"a\\\n b\xC3\xA9\"\"\"]\n",
                           "service = {raw_lines=[\n'\xC3\xA9',\"\xC3\xA9\"]}\n"})
    EXPECT_TRUE(sim::LoadWorldText(text, "t.toml", w, error)) << error;
}

// The TOML library reads a dotted key by recursion: a key of 200,000 parts
// once ran it out of stack. Such keys and table names are refused with their
// line first; values with many dots (numbers in a list) are still values.
TEST(WorldFile, KeysNestedBeyondAnyWorldSettingAreRefusedWithTheirLine) {
  std::string parts;
  // 400,000 characters in all; the final "a" added below makes 200,001 parts.
  for (int i = 0; i < 200000; ++i) parts += "a.";
  const std::string deep[] = {
      "# deep\n" + parts + "a = 1\n",
      "\n[" + parts + "a]\n",
      // Keys inside inline tables, wherever they stand.
      "# deep\nmodem = { " + parts + "a = 1 }\n",
      "# deep\npc = { error_s = 1.5, " + parts + "a = 1 }\n",
      "# deep\nx = [{ \"s\\\"{\" = 1 }, { " + parts + "a = 1 }]\n",
      "x = [\n  { " + parts + "a = 1 },\n]\n",
  };
  for (const std::string& text : deep) {
    sim::WorldConfig w = sim::DefaultWorld();
    std::string error;
    EXPECT_FALSE(sim::LoadWorldText(text, "t.toml", w, error));
    // Searching backwards from position 0 can match only at the start, so this asks that the error
    // begin with these words.
    EXPECT_EQ(error.rfind("t.toml:2: a key of more than 16 dotted parts", 0), 0u) << error;
  }
  sim::WorldConfig w = sim::DefaultWorld();
  std::string error;
  EXPECT_TRUE(sim::LoadWorldText("[pc]\nerror_s = 0.5\n[faults]\nnoise_rate = 0.01\n", "t.toml", w, error))
      << error;
  // The trailing comment holds 17 dotted parts, one over the limit, and must not be taken for a
  // key.
  EXPECT_TRUE(sim::LoadWorldText("pc = { error_s = 1.5, zone = \"+01:00\" }\n"
                                 "faults = { seed = 3, noise_rate = 0.25 }  # a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q = 1\n",
                                 "t.toml", w, error))
      << error;
  // Eighteen numbers put 18 points on one line. The load must still fail, because outcomes are
  // names and not numbers, but the next check makes sure it does not fail as an overlong key.
  EXPECT_FALSE(sim::LoadWorldText("[exchange]\noutcomes = [\n1.1, 2.2, 3.3, 4.4, 5.5, 6.6, 7.7, 8.8, 9.9, 1.0, 1.1,"
                                  " 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8]\n",
                                  "t.toml", w, error));
  EXPECT_EQ(error.find("dotted parts"), std::string::npos) << error;
}

// The world event carries the whole configuration; the trace must stay ASCII
// whatever bytes a world file's strings hold, and its numbers keep one form.
TEST(WorldFile, ConfigurationJsonIsAsciiWithEveryByteEscaped) {
  sim::WorldConfig w = sim::DefaultWorld();
  std::string error;
  // With UTF-8 literals the accented letter reaches the loader as two bytes, C3 A9. The two small
  // numbers lie on either side of the point where the JSON changes to exponent form.
  ASSERT_TRUE(sim::LoadWorldText("[service]\nraw_lines = [\"caf\u00e9 \\\"q\\\" \\t*\"]\n[pc]\nerror_s = 0.00001\n"
                                 "[exchange]\nanswer_s = 2\ntrain_s = 0.0001\n",
                                 "t.toml", w, error))
      << error;
  const std::string json = sim::WorldConfigJson(w);
  // Control characters fail here as well as bytes above 127, so a raw line break cannot get into
  // the JSON either.
  for (unsigned char c : json) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << json;
  EXPECT_NE(json.find(R"("raw_lines":["caf\u00c3\u00a9 \"q\" \t*"])"), std::string::npos) << json;
  // Pins the number form and the key order: the integer 2 comes out as 2.0, 0.0001 stays decimal,
  // and the keys stand in alphabetical order whatever order the file used.
  EXPECT_NE(json.find(R"("answer_s":2.0,"busy_s":1.5,"outcomes":["connect"],"train_s":0.0001})"), std::string::npos)
      << json;
  // 0.00001 is written as 1e-05, and the zone, held in seconds, is turned back into its text form.
  EXPECT_NE(json.find(R"("pc":{"error_s":1e-05,"us_dst":true,"zone":"-05:00"})"), std::string::npos) << json;
  // A start time that was never set is written as null; the key is not left out.
  EXPECT_NE(json.find(R"("clock":{"utc_start":null})"), std::string::npos) << json;
}

TEST(WorldFile, TheExampleWorldsLoad) {
  // Three steps up from this source file's path, through tests/sim and tests, lead to the root of
  // the tree. Moving this file to another depth breaks the path, and the sources must be present
  // when the test runs.
  const auto dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "worlds";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".toml") continue;
    sim::WorldConfig w = sim::DefaultWorld();
    std::string error;
    EXPECT_TRUE(sim::LoadWorldFile(entry.path().string(), w, error)) << error;
    ++count;
  }
  // Without this the test would pass on a directory holding no world files, as the loop would
  // check nothing.
  EXPECT_GE(count, 3) << dir;
}

}  // namespace
