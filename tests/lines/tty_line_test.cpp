// The tty line on a pseudo-terminal pair. The test binary runs with the
// modem-line shim preloaded (pty_modem_shim.c): with PTY_SHIM_DIR set, the
// pty gets DTR/RTS that the test can read back and DCD/DSR/CTS/RI it can
// drive; without it, the pty has no modem lines, as the kernel makes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

#include "host/line_error.h"
#include "host/tty_line.h"
#include "host/uucp_lock.h"
#include "platform/pc_ports.h"
#include "vpc/uart8250.h"

namespace {

namespace fs = std::filesystem;
using vpc::kMillisecond;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/modemclk-tty-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "lock");
    setenv("MODEMCLK_LOCK_DIR", (dir_ / "lock").c_str(), 1);
    setenv("PTY_SHIM_DIR", dir_.c_str(), 1);
    char name[64];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_name_ = name;
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    line_.reset();
    close(master_);
    close(slave_);
    unsetenv("PTY_SHIM_DIR");
    unsetenv("MODEMCLK_LOCK_DIR");
    fs::remove_all(dir_);
  }

  void OpenLine() {
    std::string error;
    line_ = host::TtyLine::Open(slave_name_, error);
    ASSERT_TRUE(line_) << error;
    uart_.Attach(line_.get());
  }
  // Programs the UART as a driver does: divisor, then line control.
  void Program(std::uint16_t divisor, std::uint8_t lcr) {
    uart_.Write(uart::reg::kLcr, uart::lcr::kDlab);
    uart_.Write(uart::reg::kDll, divisor & 0xFF);
    uart_.Write(uart::reg::kDlm, divisor >> 8);
    uart_.Write(uart::reg::kLcr, lcr);
  }
  void Run(vpc::Nanos d) { sched_.AdvanceTo(sched_.Now() + d); }
  void SetInputs(const std::string& text) { std::ofstream(dir_ / "inputs") << text; }
  std::string LinesLog() {
    // Only the names and levels, in order.
    std::istringstream in(ReadAll(dir_ / "lines.log"));
    std::string t, what, level, out;
    while (in >> t >> what >> level) out += what + level + " ";
    return out;
  }

  fs::path dir_;
  int master_ = -1, slave_ = -1;
  std::string slave_name_;
  termios before_{};
  vpc::Scheduler sched_;
  vpc::Uart8250 uart_{sched_};
  std::unique_ptr<host::TtyLine> line_;
};

TEST_F(TtyLineTest, RateAndFrameFollowTheUart) {
  OpenLine();
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB/PARODD/CMSPAR as expected
    bool two_stop;
  } cases[] = {
      {48, 0x03, B2400, CS8, 0, false},                          // 8N1
      {12, 0x1A, B9600, CS7, PARENB, false},                     // 7E1
      {96, 0x0B, B1200, CS8, PARENB | PARODD, false},            // 8O1
      {1047, 0x07, B110, CS8, 0, true},                          // 110 bit/s, 8N2
      {1, 0x2B, B115200, CS8, PARENB | PARODD | CMSPAR, false},  // mark parity
      {384, 0x02, B300, CS7, 0, false},                          // 7N1
  };
  for (const Case& c : cases) {
    Program(c.divisor, c.lcr);
    // The speed and stop bits as the tty holds them; the data bits and
    // parity as asked (a pty keeps 8N whatever it is told).
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.divisor;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.divisor;
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    std::istringstream asked(ReadAll(dir_ / "cflag.log"));
    unsigned long cflag = 0, last = 0;
    while (asked >> cflag) last = cflag;
    EXPECT_EQ(last & CSIZE, c.size) << c.divisor;
    EXPECT_EQ(last & (PARENB | PARODD | CMSPAR), c.parity) << c.divisor;
  }
}

TEST_F(TtyLineTest, ARateTheTtyLacksIsAnErrorNamingIt) {
  OpenLine();
  try {
    Program(7, 0x03);  // 115200 / 7
    FAIL() << "no error";
  } catch (const host::LineError& e) {
    EXPECT_NE(e.message.find("16457 bit/s"), std::string::npos) << e.message;
  }
}

TEST_F(TtyLineTest, ControlLinesGoOutAndStatusLinesComeBackWithDeltas) {
  SetInputs("DCD=0 DSR=1 CTS=1 RI=0");
  OpenLine();
  Program(48, 0x03);
  Run(20 * kMillisecond);
  uart_.Read(uart::reg::kMsr);  // clears the deltas of the first reading
  uart_.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
  uart_.Write(uart::reg::kMcr, uart::mcr::kRts | uart::mcr::kOut2);
  uart_.Write(uart::reg::kMcr, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
  uart_.Write(uart::reg::kLcr, 0x03 | uart::lcr::kBreak);
  uart_.Write(uart::reg::kLcr, 0x03);
  EXPECT_EQ(LinesLog(), "DTR1 RTS1 DTR0 DTR1 BREAK1 BREAK0 ");

  SetInputs("DCD=1 DSR=1 CTS=1 RI=0");
  Run(20 * kMillisecond);
  std::uint8_t msr = uart_.Read(uart::reg::kMsr);
  EXPECT_EQ(msr, uart::msr::kDcd | uart::msr::kDsr | uart::msr::kCts | uart::msr::kDeltaDcd);
  SetInputs("DCD=0 DSR=0 CTS=1 RI=0");
  Run(20 * kMillisecond);
  msr = uart_.Read(uart::reg::kMsr);
  EXPECT_EQ(msr, uart::msr::kCts | uart::msr::kDeltaDcd | uart::msr::kDeltaDsr);
}

TEST_F(TtyLineTest, APtyWithoutModemLinesReadsAsAReadyModem) {
  unsetenv("PTY_SHIM_DIR");
  OpenLine();
  EXPECT_FALSE(line_->has_modem_lines());
  EXPECT_EQ(uart_.Read(uart::reg::kMsr) & 0xF0, uart::msr::kDcd | uart::msr::kDsr | uart::msr::kCts);
}

TEST_F(TtyLineTest, BytesPassBothWaysAndTheTtyIsPutBack) {
  OpenLine();
  Program(12, 0x03);  // 9600 bit/s: a character every 1.04 ms
  ASSERT_EQ(write(master_, "OK\r\n", 4), 4);
  usleep(20000);
  line_->HostFdReady();
  // Read as a driver does, faster than characters come: the UART holds one.
  std::string got;
  for (int i = 0; i < 40 && got.size() < 4; ++i) {
    Run(kMillisecond / 4);
    if (uart_.Read(uart::reg::kLsr) & uart::lsr::kDataReady) got.push_back(static_cast<char>(uart_.Read(uart::reg::kRbr)));
  }
  EXPECT_EQ(got, "OK\r\n");
  for (char c : std::string("AT\r")) {
    uart_.Write(uart::reg::kThr, static_cast<std::uint8_t>(c));
    Run(2 * kMillisecond);
  }
  usleep(20000);
  char buf[16] = {};
  EXPECT_EQ(read(master_, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "AT\r");

  const fs::path lock = dir_ / "lock" / host::LockFileName(slave_name_);
  EXPECT_TRUE(fs::exists(lock));
  uart_.Attach(nullptr);
  line_.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before_));
  EXPECT_FALSE(fs::exists(lock));
  // No longer exclusive: anyone may open it again.
  int again = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(again, 0);
  close(again);
}

TEST_F(TtyLineTest, ABusyDeviceIsRefusedAndAStaleLockTakenOver) {
  const fs::path lock = dir_ / "lock" / host::LockFileName(slave_name_);
  const pid_t live = getppid();
  std::string binary(4, '\0');
  const std::int32_t live32 = static_cast<std::int32_t>(live);
  std::memcpy(binary.data(), &live32, 4);
  struct Case {
    std::string content;
    bool busy;
    bool waits;  // taken over only after it stayed so a moment
    std::string written_meanwhile = "";
  } cases[] = {
      {"     " + std::to_string(live) + "\n", true, false},         // a live process
      {"  " + std::to_string(live) + " minicom\n", true, false},     // with its name after it
      {binary, true, false},                                         // the binary form
      {"    999999\n", false, false},                                // gone
      {"", false, true},                                             // empty
      {"garbage\n", false, true},                                    // names no process
      {"", true, true, "     " + std::to_string(live) + "\n"},        // its owner was writing it
  };
  for (const Case& c : cases) {
    std::ofstream(lock) << c.content;
    std::thread writer;
    if (!c.written_meanwhile.empty())
      writer = std::thread([&] {
        usleep(300000);
        std::ofstream(lock) << c.written_meanwhile;
      });
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto line = host::TtyLine::Open(slave_name_, error);
    const auto took = std::chrono::steady_clock::now() - start;
    if (writer.joinable()) writer.join();
    EXPECT_EQ(line == nullptr, c.busy) << c.content;
    if (c.busy) {
      EXPECT_NE(error.find("in use by process " + std::to_string(live)), std::string::npos) << error;
    }
    if (c.waits && !c.busy) {
      EXPECT_GE(took, std::chrono::milliseconds(900)) << c.content;
    }
    if (!c.waits) {
      EXPECT_LT(took, std::chrono::milliseconds(500)) << c.content;
    }
    line.reset();
    fs::remove(lock);
  }
  // Held by this process: a second open is refused by the lock (the
  // exclusive open does not stop root, so the lock is what counts here).
  OpenLine();
  std::string error;
  EXPECT_EQ(host::TtyLine::Open(slave_name_, error), nullptr);
  EXPECT_NE(error.find("in use by process"), std::string::npos) << error;
}

// A raw tty reads nothing when nothing is waiting: a read that filled the
// buffer exactly, followed by an empty one, is not the far end leaving.
// Only a far end that has gone (the master closed) ends the line.
TEST_F(TtyLineTest, BurstsOfAnySizeKeepTheLineAndOnlyAHangUpEndsIt) {
  OpenLine();
  Program(1, 0x03);  // 115200 bit/s: the queue toward the UART holds plenty
  std::size_t expected = 0;
  for (std::size_t size : {511, 512, 1024, 4096}) {
    const std::string burst(size, 'B');
    ASSERT_EQ(write(master_, burst.data(), size), static_cast<ssize_t>(size));
    expected += size;
    usleep(20000);
    for (int i = 0; i < 4; ++i) line_->HostFdReady();
    ASSERT_FALSE(line_->gone()) << size << ": " << line_->gone_reason();
    EXPECT_EQ(uart_.PendingToComputer(), expected) << size;
  }
  close(master_);
  master_ = -1;
  line_->HostFdReady();
  EXPECT_TRUE(line_->gone());
  EXPECT_EQ(uart_.Read(uart::reg::kMsr) & uart::msr::kDcd, 0);
  uart_.Attach(nullptr);
}

// The lock directory is writable by all: what is planted there is never
// followed, waited on or written through.
TEST_F(TtyLineTest, PlantedFilesInTheLockDirectoryAreNeitherFollowedNorWaitedOn) {
  const fs::path lock_dir = dir_ / "lock";
  const fs::path lock = lock_dir / host::LockFileName(slave_name_);
  const fs::path temp = lock_dir / ("LTMP." + std::to_string(getpid()));
  const fs::path victim = dir_ / "victim";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool opens;
  } cases[] = {
      {"a link at the temporary name", [&] { fs::create_symlink(victim, temp); }, true},
      {"a FIFO at the temporary name", [&] { mkfifo(temp.c_str(), 0666); }, true},
      {"a FIFO at the lock's name", [&] { mkfifo(lock.c_str(), 0666); }, false},
      {"a link at the lock's name", [&] { fs::create_symlink(victim, lock); }, false},
  };
  for (const Case& c : cases) {
    std::ofstream(victim) << "precious\n";
    c.plant();
    std::string error;
    std::unique_ptr<host::TtyLine> line;
    std::atomic<bool> done{false};
    std::thread opener([&] {
      line = host::TtyLine::Open(slave_name_, error);
      done = true;
    });
    // An open that blocks on a FIFO would not come back: after a bound the
    // FIFOs are opened from this side to set it free.
    for (int waited = 0; !done && waited < 5000; waited += 10) usleep(10000);
    EXPECT_TRUE(done) << c.what << ": blocked";
    for (const fs::path& p : {temp, lock}) {
      for (int flags : {O_RDONLY | O_NONBLOCK, O_WRONLY | O_NONBLOCK}) {
        if (done) break;
        const int fd = open(p.c_str(), flags);
        usleep(100000);
        if (fd >= 0) close(fd);
      }
    }
    opener.join();
    EXPECT_EQ(line != nullptr, c.opens) << c.what << ": " << error;
    if (!c.opens) {
      EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    EXPECT_EQ(ReadAll(victim), "precious\n") << c.what;
    line.reset();
    fs::remove(lock);
    fs::remove(temp);
  }
}
}  // namespace
