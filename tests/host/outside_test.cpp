// modemclk run from outside, as a new user would: a scratch folder, the
// built binary, its output and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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
  std::string err;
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
    std::ifstream err(dir_ / "err.txt", std::ios::binary);
    std::stringstream es;
    es << err.rdbuf();
    r.err = es.str();
    return r;
  }

  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Starts modemclk in the scratch folder, output to out.txt and err.txt.
  pid_t Start(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(MODEMCLK_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(MODEMCLK_BINARY, argv.data());
      _exit(121);
    }
    return pid;
  }

  fs::path dir_;
};

// The exit status of a child, or -1 if it has not ended within `limit`
// (it is then killed).
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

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

// A mistyped option stops with one line before anything runs; it never
// becomes a command tail that cancels the call with status 0.
TEST_F(Outside, BadOptionIsAClearError) {
  Write("MODEMCLK.CFG", kGoodSettings);
  for (const char* args : {"--nonsense", "--fast -V", "--fast -q", "-x", "--fast 25 -q"}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 64) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_TRUE(r.err.starts_with("modemclk: unknown option '-")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// After "--" a tail may start with '-': the weekday gate reads it as the
// program does (no digit for Wednesday 2026-12-16, so no call).
TEST_F(Outside, DoubleDashPassesTheRestToTheCommandTail) {
  Write("MODEMCLK.CFG", kGoodSettings);
  Result r = Run("--fast --start=2026-12-16T10:00:00 -- -x 25");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "Not specified day. Call not made.\r\n");
  r = Run("--fast --start=2026-12-16T10:00:00 -- -4");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("Time and Date have been set\r\n\r\n")) << r.out;
}

// A PC whose clock holds a date the calendar does not reach (2079-2099) is
// corrected like any other; a list of call days goes by the weekday DOS
// gives with the date (2085-06-01 is a Friday, day 6).
TEST_F(Outside, AClockInTheFarFutureIsCorrected) {
  Write("MODEMCLK.CFG", kGoodSettings);
  Write("w.toml", "[clock]\nutc_start = \"2026-12-16T15:00:00Z\"\n");
  for (const char* days : {"", "6", "1237"}) {
    Result r = Run(std::string("--fast --world=w.toml --start=2085-06-01T10:00:00 ") + days);
    EXPECT_EQ(r.status, 0) << days << r.out;
    if (std::string(days) == "1237") {
      EXPECT_EQ(r.out, kBanner + "Not specified day. Call not made.\r\n");
    } else {
      EXPECT_NE(r.out.find("Local Date:  12-16-2026\r\n"), std::string::npos) << days << r.out;
      EXPECT_TRUE(r.out.ends_with("Time and Date have been set\r\n\r\n")) << days << r.out;
    }
  }
}

// --set-host-clock steps the host's clock only from a time that came over a
// real line: --fast or the simulated world on the settings' port is refused
// with one line, whatever the rights. The folder's settings do not agree
// with TZ, so that a run getting past the refusal would stop before it
// (status 78) rather than touch this machine's clock.
TEST_F(Outside, SettingTheHostsClockFromTheSimulatedWorldIsRefused) {
  Write("MODEMCLK.CFG", kGoodSettings);
  const std::string refused = "modemclk: --set-host-clock steps the host's clock only from a real line: ";
  struct Case {
    const char* args;
    std::string line;
  } cases[] = {
      {"--fast --set-host-clock", refused + "--fast runs on virtual time\n"},
      {"--set-host-clock --trace=trace.json",
       refused + "COM2, the port MODEMCLK.CFG uses, is on the simulated world\n"},
      {"--com1=/dev/null --set-host-clock", refused + "COM2, the port MODEMCLK.CFG uses, is on the simulated world\n"},
  };
  // As root, again without the right to set the clock.
  std::vector<std::string> wrappers{"TZ=America/Los_Angeles "};
  if (geteuid() == 0) wrappers.push_back("TZ=America/Los_Angeles setpriv --bounding-set=-sys_time -- ");
  for (const Case& c : cases)
    for (const std::string& wrapper : wrappers) {
      const std::string cmd = "cd '" + dir_.string() + "' && " + wrapper + "'" MODEMCLK_BINARY "' " + c.args +
                              " </dev/null >out.txt 2>err.txt";
      const int raw = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 64) << wrapper << c.args;
      EXPECT_EQ(Read("err.txt"), c.line) << wrapper << c.args;
      EXPECT_EQ(Read("out.txt"), "");
      EXPECT_FALSE(fs::exists(dir_ / "trace.json"));
    }
  // Reading it is allowed on the simulated world, once the zones agree.
  struct Query {
    const char* tz;
    int status;
    const char* err;
  } queries[] = {
      {"UTC", 78, "modemclk: MODEMCLK.CFG says 05:00:00 behind UTC, TZ UTC is 00:00:00 behind\n"},
      {"EST5EDT", 0, "modemclk: way-out=set status=0 dials=1 correction="},
  };
  for (const Query& q : queries) {
    const std::string cmd = "cd '" + dir_.string() + "' && TZ=" + q.tz + " '" MODEMCLK_BINARY
                            "' --fast --start=2026-12-16T10:00:00 --query </dev/null >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, q.status) << q.tz;
    EXPECT_TRUE(Read("err.txt").starts_with(q.err)) << Read("err.txt");
  }
}

// The trace is the user's record of the run: a failure to write it is never
// a silent success.
TEST_F(Outside, TraceWriteErrorsEndWithStatus74) {
  Write("MODEMCLK.CFG", kGoodSettings);
  // A full disk.
  Result full = Run("--fast --start=2026-12-16T10:00:00 --trace=/dev/full");
  EXPECT_EQ(full.status, 74);
  EXPECT_TRUE(full.out.ends_with("Time and Date have been set\r\n\r\n")) << full.out;
  // The reason, then the run's summary line.
  EXPECT_TRUE(Read("err.txt").starts_with("modemclk: writing the trace file '/dev/full' failed: No space left on device\n"
                                          "modemclk: way-out=trace-error status=74 dials=1 correction="))
      << Read("err.txt");

  // A pipe whose reader leaves after the first line.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const int reader = open((dir_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);  // far less than the run's trace
  const pid_t pid = Start({"--fast", "--start=2026-12-16T10:00:00", "--trace=pipe"});
  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char first[16];
  EXPECT_GT(read(reader, first, sizeof first), 0);
  close(reader);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(60)), 74);
  EXPECT_TRUE(Read("err.txt").starts_with("modemclk: writing the trace file 'pipe' failed: Broken pipe\n"
                                          "modemclk: way-out=trace-error status=74 "))
      << Read("err.txt");

  // A FIFO nobody reads is refused at once rather than waited on.
  const pid_t lonely = Start({"--fast", "--trace=pipe"});
  EXPECT_EQ(WaitFor(lonely, std::chrono::seconds(20)), 64);
  EXPECT_EQ(Read("err.txt"), "modemclk: cannot write the trace file 'pipe': a FIFO with no reader\n");
  // So is a log on one, at the end of a run that has set the clock.
  const pid_t logged = Start({"--fast", "--start=2026-12-16T10:00:00", "--log=pipe"});
  EXPECT_EQ(WaitFor(logged, std::chrono::seconds(60)), 0);
  EXPECT_NE(Read("err.txt").find("modemclk: cannot write the log file 'pipe': a FIFO with no reader\n"),
            std::string::npos)
      << Read("err.txt");
}

TEST_F(Outside, OutputsOverTheSettingsWorldFileOrARunLogAreRefused) {
  Write("MODEMCLK.CFG", kGoodSettings);
  Write("w.toml", "[pc]\nus_dst = true\n");
  const std::string abs = (dir_ / "modemclk.cfg").string();
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(dir_ / "MODEMCLK.CFG", dir_ / "hard.cfg");
  const std::string run_log = "#  MJD       SOD STATUS WAY-OUT\n61390 1.000 0 set\n";
  Write("runs.log", run_log);
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--trace=MODEMCLK.CFG", "--trace names the settings file 'MODEMCLK.CFG'"},
      {"--trace=modemclk.cfg", "--trace names the settings file"},
      {"--trace=./Modemclk.Cfg", "--trace names the settings file"},
      {"--trace=" + abs, "--trace names the settings file"},
      {"--world=MODEMCLK.CFG", "--world names the settings file"},
      {"--world=w.toml --trace=./w.toml", "--trace names the world file './w.toml'"},
      {"--log=MODEMCLK.CFG", "--log names the settings file 'MODEMCLK.CFG'"},
      {"--log=sub/../MODEMCLK.CFG", "--log names the settings file"},
      {"--log=hard.cfg", "--log names the settings file 'hard.cfg'"},
      {"--world=w.toml --log=w.toml", "--log names the world file 'w.toml'"},
      {"--trace=runs.log", "--trace names a run log 'runs.log'"},
      {"--trace=runs.log --log=./runs.log", "--trace and --log name the same file"},
      {"--trace=new.txt --log=new.txt", "--trace and --log name the same file"},
  };
  for (const Case& c : cases) {
    Result r = Run("--fast " + c.args);
    EXPECT_EQ(r.status, 64) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(Read("err.txt").find(c.says), std::string::npos) << c.args << ": " << Read("err.txt");
    EXPECT_EQ(Read("MODEMCLK.CFG"), kGoodSettings) << c.args;
    EXPECT_EQ(Read("w.toml"), "[pc]\nus_dst = true\n") << c.args;
    EXPECT_EQ(Read("runs.log"), run_log) << c.args;
  }
  // A settings file that is not there yet would be created under its name.
  fs::remove(dir_ / "MODEMCLK.CFG");
  EXPECT_EQ(Run("--fast --trace=Modemclk.cfg").status, 64);
  EXPECT_FALSE(fs::exists(dir_ / "Modemclk.cfg"));
}

// A run stopped by a signal ends with 128 + the signal, and its trace with
// an end event that says so.
TEST_F(Outside, SignalsEndTheRunWithItsTraceAndStatus) {
  Write("MODEMCLK.CFG", kGoodSettings);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // Real pacing: the call takes seconds, time for the signal to land.
    fs::remove(dir_ / "trace.json");
    const pid_t pid = Start({"--start=2026-12-16T10:00:00", "--trace=trace.json"});
    for (int i = 0; i < 500 && Read("trace.json").find("\"event\":\"tx\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, signal);
    EXPECT_EQ(WaitFor(pid, std::chrono::seconds(10)), 128 + signal);
    const std::string last = LastLine(Read("trace.json"));
    EXPECT_NE(last.find("\"event\":\"end\",\"status\":" + std::to_string(128 + signal)), std::string::npos) << last;
    EXPECT_NE(last.find("\"interrupted\":true,\"signal\":" + std::to_string(signal)), std::string::npos) << last;
    EXPECT_NE(Read("err.txt").find("modemclk: stopped by SIG"), std::string::npos) << Read("err.txt");
  }
}

// Ctrl-C while the fatal stop waits for a key leaves the terminal as it was.
TEST_F(Outside, CtrlCAtHitAnyKeyGivesTheTerminalBack) {
  Write("MODEMCLK.CFG", "2\r\n0\r\n2400\r\n");
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(120);
    execl(MODEMCLK_BINARY, MODEMCLK_BINARY, "--fast", static_cast<char*>(nullptr));
    _exit(121);
  }
  std::string seen;
  for (int i = 0; i < 100 && seen.find("Hit any key") == std::string::npos; ++i) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buf[256];
      const ssize_t got = read(master, buf, sizeof buf);
      if (got > 0) seen.append(buf, static_cast<std::size_t>(got));
    }
  }
  ASSERT_NE(seen.find("Hit any key"), std::string::npos) << seen;
  termios during{};
  for (int i = 0; i < 100; ++i) {  // the raw mode comes just after the text
    ASSERT_EQ(tcgetattr(master, &during), 0);
    if (!(during.c_lflag & ECHO)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(during.c_lflag & ECHO);
  ASSERT_EQ(write(master, "\x03", 1), 1);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(10)), 128 + SIGINT);
  termios after{};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
  close(master);
}

// --check reads the settings as the program would, opens and dials nothing,
// and says by its status whether the program would run.
TEST_F(Outside, CheckShowsEachValueWithItsLineAndMeaning) {
  Write("MODEMCLK.CFG", kGoodSettings);
  const char* saved_tz = std::getenv("TZ");
  const std::string tz_before = saved_tz ? saved_tz : "";
  setenv("TZ", "America/New_York", 1);
  Result r = Run("--check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "MODEMCLK.CFG:1: port 2 (COM2, I/O 2F8h)\n"
            "MODEMCLK.CFG:2: irq 0 (the port's usual line, IRQ 3)\n"
            "MODEMCLK.CFG:3: rate 2400 bit/s (divisor 48)\n"
            "MODEMCLK.CFG:4: init \"E1V1\" (sent as \"ATE1V1\")\n"
            "MODEMCLK.CFG:5: dial \"ATDT9,13034944774\" (sent as it is, then CR LF)\n"
            "MODEMCLK.CFG:6: offset 05:00:00 (local standard time is 05:00:00 behind UTC: UTC-05:00)\n"
            "MODEMCLK.CFG:7: daylight 1 (follows the time code's daylight-saving code)\n"
            "MODEMCLK.CFG:8: pause 5 (waits 5 s before the program ends)\n"
            "MODEMCLK.CFG:6: offset 05:00:00 behind UTC is the standard offset of TZ America/New_York\n"
            "MODEMCLK.CFG: the program would run with these settings\n");
  EXPECT_EQ(r.err, "");

  // A zone TZ does not share is a warning, and an error where the host's
  // clock would be measured.
  const std::string zone =
      "MODEMCLK.CFG says 05:00:00 behind UTC, TZ America/Los_Angeles is 08:00:00 behind; --query and "
      "--set-host-clock stop on this (status 78)\n";
  setenv("TZ", "America/Los_Angeles", 1);
  r = Run("--check");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("MODEMCLK.CFG:6: warning: " + zone), std::string::npos) << r.out;
  r = Run("--check --query");
  EXPECT_EQ(r.status, 78);
  EXPECT_NE(r.out.find("MODEMCLK.CFG:6: " + zone), std::string::npos) << r.out;
  setenv("TZ", "America/New_York", 1);

  // A value that reads as 0 but is not a number is a warning only.
  Write("MODEMCLK.CFG", "2\r\n0\r\n2400\r\nE1V1\r\nATDT5\r\n05:00:00\r\nno\r\n0\r\n");
  r = Run("--check");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("MODEMCLK.CFG:7: warning: daylight \"no\" is not a number; the program reads it as 0\n"),
            std::string::npos)
      << r.out;

  fs::remove(dir_ / "MODEMCLK.CFG");
  r = Run("--check");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "MODEMCLK.CFG: not found in the current folder: the program would end with \"Can't find "
                   "MODEMCLK.CFG\" (status 1)\n");
  if (saved_tz) setenv("TZ", tz_before.c_str(), 1);
  else unsetenv("TZ");
}

// A settings value the program stops on: --check names it; a run stops as
// the program always has (its console unchanged) and names it on standard
// error beside the summary.
TEST_F(Outside, SettingsStopIsNamedByLine) {
  Write("MODEMCLK.CFG", "2\r\n0\r\n0\r\nE1V1\r\nATDT5\r\n05:00:00\r\n1\r\n0\r\n");
  const std::string line = "MODEMCLK.CFG:3: rate 0: the UART has no divisor for it (2-115200)\n";
  Result check = Run("--check");
  EXPECT_EQ(check.status, 78);
  EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
  EXPECT_TRUE(check.out.ends_with("MODEMCLK.CFG: the program would stop with these settings\n")) << check.out;

  Result run = Run("--fast");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kBanner + "\r\nIllegal function call in module MODEMCLK at address 1A5C:0102\r\n");
  EXPECT_TRUE(run.err.starts_with(line + "modemclk: way-out=fatal status=255 ")) << run.err;
}

// A real line given for a COM port the settings do not name would leave the
// call on the simulated world: refused before anything runs.
TEST_F(Outside, RealLineOnAnUnusedPortIsRefused) {
  Write("MODEMCLK.CFG", kGoodSettings);
  const std::string why =
      "--com1=./LINK is a real line for COM1, but MODEMCLK.CFG names COM2 (port 2): the program would never use it";
  Result run = Run("--com1=./LINK");
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "modemclk: " + why + "\n");
  Result check = Run("--check --com1=./LINK");
  EXPECT_EQ(check.status, 78);
  EXPECT_NE(check.out.find("MODEMCLK.CFG:1: " + why + "\n"), std::string::npos) << check.out;
}

}  // namespace
