#include "host/host_line.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace host {
namespace {
// Bytes the far end has not taken yet are tried again this often.
constexpr vpc::Nanos kRetryInterval = 2 * vpc::kMillisecond;
// More than this waiting for a descriptor that takes nothing: the far end is
// stuck, and the line counts as gone rather than growing without limit.
constexpr std::size_t kPendingOutMax = 64 * 1024;
// Reads of kReadSize at most per wake-up: a far end that never stops
// sending still lets the machine run the program between them.
constexpr std::size_t kReadSize = 512;
constexpr int kReadsPerWake = 16;
// The queue toward the UART holds this many seconds of characters at the
// line's rate, and at least kQueueFloor bytes.
constexpr std::size_t kQueueSeconds = 4;
constexpr std::size_t kQueueFloor = 4096;
}  // namespace

std::size_t HostLine::QueueLimit(std::uint32_t rate) {
  return std::max<std::size_t>(kQueueFloor, kQueueSeconds * rate / 10);
}

HostLine::HostLine(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

HostLine::~HostLine() {
  if (fd_ >= 0) {
    // Subclasses put their line back in their own destructor (BeforeClose
    // is theirs and no longer callable here); only the descriptor is left.
    ::close(fd_);
  }
}

void HostLine::Attach(vpc::LinePort& port) {
  port_ = &port;
  Start();
}

void HostLine::FromComputer(std::uint8_t byte) {
  if (gone_) return;
  std::string framed;
  AppendFramed(framed, byte);
  Send(framed);
}

void HostLine::Send(const std::string& framed) {
  if (gone_ || fd_ < 0) return;
  bool was_idle = pending_out_.empty();
  pending_out_ += framed;
  Flush();
  if (gone_) return;
  if (pending_out_.size() > kPendingOutMax) {
    Gone("the far end takes no more data");
    return;
  }
  if (was_idle && !pending_out_.empty() && port_)
    port_->scheduler().After(kRetryInterval, guard_.Wrap([this] { RetryFlush(); }));
}

void HostLine::RetryFlush() {
  if (gone_ || pending_out_.empty()) return;
  Flush();
  if (!gone_ && !pending_out_.empty() && port_)
    port_->scheduler().After(kRetryInterval, guard_.Wrap([this] { RetryFlush(); }));
}

void HostLine::Flush() {
  while (!pending_out_.empty()) {
    ssize_t n = ::write(fd_, pending_out_.data(), pending_out_.size());
    if (n > 0) {
      pending_out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Gone(n < 0 ? std::string("write failed: ") + std::strerror(errno) : "write failed");
    return;
  }
}

void HostLine::HostFdReady() {
  if (gone_ || fd_ < 0) return;
  std::uint8_t buffer[kReadSize];
  for (int reads = 0; reads < kReadsPerWake;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      ++reads;
      Received(buffer, static_cast<std::size_t>(n));
      if (gone_) return;
      if (static_cast<std::size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0 && !ZeroReadIsEnd()) {
      // A raw tty reads nothing when nothing is waiting; one whose other
      // side has gone says so in poll.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
        Gone("the far end hung up");
        return;
      }
      break;
    }
    // End of file, or a tty whose other side hung up (EIO), or a reset
    // connection.
    Gone(n == 0 ? "the far end closed the line" : std::string("read failed: ") + std::strerror(errno));
    return;
  }
  Flush();
}

void HostLine::Deliver(std::uint8_t byte) {
  if (!port_) return;
  if (port_->PendingToComputer() >= QueueLimit(port_->BitRate())) {
    ++overrun_;
    return;
  }
  port_->SendToComputer(byte);
}

void HostLine::Gone(const std::string& reason) {
  if (gone_) return;
  gone_ = true;
  gone_reason_ = reason;
  pending_out_.clear();
  if (port_) {
    port_->SetCarrier(false);
    port_->SetDsr(false);
    port_->SetCts(false);
    port_->SetRing(false);
  }
  BeforeClose();
  ::close(fd_);
  fd_ = -1;
}

void HostLine::Close() {
  if (fd_ < 0) return;
  BeforeClose();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace host
