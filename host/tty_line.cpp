/*
 * Runs a terminal device as the far end of a COM port. Open locks the device, saves its state and
 * puts it in raw mode; Start then applies the UART's rate, frame and outputs and, where there are
 * modem lines, begins polling them. Later changes come in through LineSettingsChanged and
 * ControlChanged. BeforeClose undoes the setup from the saved state, which must therefore be
 * recorded before raw mode is set.
 */
#include "host/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "host/line_error.h"
#include "platform/pc_ports.h"

namespace host {
namespace {

// How often the modem-status lines are read (the UART latches any change
// it sees as a delta bit, so a pulse shorter than this can be missed).
constexpr vpc::Nanos kModemPollInterval = 10 * vpc::kMillisecond;

struct SpeedEntry {
  std::uint32_t rate;
  speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},     {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

}  // namespace

speed_t TtyLine::StandardSpeed(std::uint32_t rate) {
  for (const SpeedEntry& e : kSpeeds) {
    const std::uint32_t diff = rate > e.rate ? rate - e.rate : e.rate - rate;
    // A 1 % test in integers: 9696 is 96 off 9600 and 9600 <= 9600 passes, while 9697 gives 9700
    // and fails.
    if (diff * 100 <= e.rate) return e.speed;
  }
  return 0;
}

TtyLine::TtyLine(std::string name, int fd) : HostLine(std::move(name), fd) {}

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& path, std::string& error) {
  char resolved[PATH_MAX];
  // Links are resolved first so that a link and its target give the same lock name.
  if (!::realpath(path.c_str(), resolved)) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  UucpLock lock;
  if (!lock.Acquire(resolved, error)) return nullptr;
  int fd = ::open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + (errno == EBUSY ? ": the device is busy (open exclusively by another program)"
                                   : std::string(": ") + std::strerror(errno));
    return nullptr;
  }
  termios saved{};
  if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    error = path + ": not a terminal";
    return nullptr;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    error = path + ": cannot open it exclusively: " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<TtyLine> line(new TtyLine(path, fd));
  line->saved_ = saved;
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) == 0) line->saved_modem_bits_ = bits;
  // Until here the local lock removes its file on an early return; now the line owns it.
  line->lock_.TakeFrom(lock);

  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  // HUPCL would drop DTR at the last close, and CRTSCTS would leave RTS to the driver instead of
  // ControlChanged.
  raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read can return 0 just because no data is waiting, so ZeroReadIsEnd is false
  // for a tty.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = path + ": cannot set the line up: " + std::strerror(errno);
    return nullptr;
  }
  ::tcflush(fd, TCIOFLUSH);
  return line;
}

// Closing here, not in the base destructor, lets virtual calls still reach BeforeClose.
TtyLine::~TtyLine() { Close(); }

void TtyLine::BeforeClose() {
  ::tcsetattr(fd(), TCSANOW, &saved_);
  if (saved_modem_bits_ >= 0) ::ioctl(fd(), TIOCMSET, &saved_modem_bits_);
  ::ioctl(fd(), TIOCNXCL);
  // Released last, so that a program honouring the lock does not take the device before its
  // settings are back.
  lock_.Release();
}

void TtyLine::Start() {
  LineSettingsChanged();
  ControlChanged();
  if (has_modem_lines()) {
    PollModemLines();
  } else {
    port()->SetCarrier(dcd_ = true);
    port()->SetDsr(dsr_ = true);
    port()->SetCts(cts_ = true);
    port()->SetRing(ri_ = false);
  }
}

void TtyLine::LineSettingsChanged() {
  if (gone() || !port()) return;
  const std::uint32_t rate = port()->BitRate();
  const std::uint8_t frame = port()->Frame();
  // A zero divisor stops the line: nothing to set until there is a rate.
  if (rate == 0 || (rate == applied_rate_ && frame == applied_frame_)) return;
  const speed_t speed = StandardSpeed(rate);
  if (speed == 0) throw LineError{name() + " cannot run at " + std::to_string(rate) + " bit/s"};
  termios t{};
  ::tcgetattr(fd(), &t);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[frame & uart::lcr::kWordLengthMask];
  if (frame & uart::lcr::kTwoStopBits) t.c_cflag |= CSTOPB;
  // LCR bit 3 enables parity, bit 4 makes it even, bit 5 sticks it (mark
  // for odd, space for even).
  if (frame & 0x08) {
    t.c_cflag |= PARENB;
    if (!(frame & 0x10)) t.c_cflag |= PARODD;
    if (frame & 0x20) t.c_cflag |= CMSPAR;
  }
  // tcsetattr succeeds when it could make even one of the changes, so the speed is read back to
  // confirm it.
  termios check{};
  if (::tcsetattr(fd(), TCSANOW, &t) != 0 || ::tcgetattr(fd(), &check) != 0 || ::cfgetospeed(&check) != speed)
    throw LineError{name() + " cannot run at " + std::to_string(rate) + " bit/s"};
  // Recorded only after success, so a repeat with the same values returns early; the initial rate
  // of 0 lets the first real rate through.
  applied_rate_ = rate;
  applied_frame_ = frame;
}

void TtyLine::ControlChanged() {
  if (gone() || !port()) return;
  // Each output lands in one mask, so DTR on with RTS off sets one line, clears the other and
  // leaves the rest alone.
  int on = 0, off = 0;
  (port()->Dtr() ? on : off) |= TIOCM_DTR;
  (port()->Rts() ? on : off) |= TIOCM_RTS;
  if (has_modem_lines()) {
    ::ioctl(fd(), TIOCMBIS, &on);
    ::ioctl(fd(), TIOCMBIC, &off);
  }
  const int brk = port()->Break();
  if (brk != sent_break_) ::ioctl(fd(), (sent_break_ = brk) ? TIOCSBRK : TIOCCBRK);
}

void TtyLine::PollModemLines() {
  // Returning before the reschedule ends the polling once the line is gone.
  if (gone() || !port()) return;
  int bits = 0;
  if (::ioctl(fd(), TIOCMGET, &bits) == 0) {
    const bool dcd = bits & TIOCM_CD, dsr = bits & TIOCM_DSR, cts = bits & TIOCM_CTS, ri = bits & TIOCM_RI;
    // Only changes reach the UART: an unchanged level is no event.
    if (dcd != dcd_) port()->SetCarrier(dcd_ = dcd);
    if (dsr != dsr_) port()->SetDsr(dsr_ = dsr);
    if (cts != cts_) port()->SetCts(cts_ = cts);
    if (ri != ri_) port()->SetRing(ri_ = ri);
  }
  port()->scheduler().After(kModemPollInterval, guard().Wrap([this] { PollModemLines(); }));
}

void TtyLine::Received(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Deliver(bytes[i]);
}

}  // namespace host
