// Serving the simulated world to a caller in real time over a byte stream:
// the line port a stream gives the world's parts, and the run of one caller.
#pragma once

#include <cstdint>
#include <string>

#include "sim/world_config.h"
#include "vpc/line.h"
#include "vpc/scheduler.h"
#include "vpc/trace.h"
#include "world/options.h"

namespace world_server {

// The computer's end of the line as a raw byte stream shows it: bytes each
// way and nothing else. No control line crosses a raw stream, so the
// computer's DTR and RTS read as on for the whole connection, and the
// modem's DCD, CTS, DSR and RI go nowhere. Bytes for the computer are
// written as soon as the stream takes them; the caller's own UART gives
// them their character time.
class StreamPort : public vpc::RawLinePort {
 public:
  // `rate`: the bit rate the world takes the line to run at.
  StreamPort(int fd, vpc::Scheduler& scheduler, std::uint32_t rate)
      : RawLinePort(rate), fd_(fd), scheduler_(scheduler) {}

  // Bytes for a caller that does not read pile up to this much; more are
  // lost, as a modem's buffer toward a computer that never reads drops them
  // (the server also stops reading from such a caller, see Full).
  static constexpr std::size_t kOutMax = 64 * 1024;

  vpc::Scheduler& scheduler() override { return scheduler_; }
  void SendToComputer(std::uint8_t byte) override {
    if (out_.size() < kOutMax) out_.push_back(static_cast<char>(byte));
    else ++lost_;
  }
  // Half the buffer is waiting: take no more from the caller for now.
  bool Full() const { return out_.size() >= kOutMax / 2; }
  std::uint64_t lost() const { return lost_; }
  // The caller's rate, where the endpoint tells it (a pseudo-terminal's
  // speed); 0 is ignored.
  void SetRate(std::uint32_t rate) {
    if (rate) rate_ = rate;
  }
  std::size_t PendingToComputer() const override { return out_.size(); }
  void DropPendingToComputer() override { out_.clear(); }

  // Writes as much of the pending output as the stream takes now. False
  // when the stream is broken.
  bool Flush();

 private:
  int fd_;
  vpc::Scheduler& scheduler_;
  std::string out_;
  std::uint64_t lost_ = 0;
};

// Who has a pseudo-terminal's caller side open, counted from the opens and
// closes the kernel reports (inotify). A caller that closes the side and a
// next one that opens it at once are told apart, which the master's
// hang-up alone cannot do (it is gone again by the time it is looked at).
class TtyWatch {
 public:
  // Starts counting at no one (the side must be closed now).
  explicit TtyWatch(const std::string& path);
  ~TtyWatch();
  TtyWatch(const TtyWatch&) = delete;
  TtyWatch& operator=(const TtyWatch&) = delete;
  // -1 when the kernel gives no such reports: then only the hang-up counts.
  int fd() const { return fd_; }
  // Takes the reports so far; true when the count fell to no one among them.
  bool Drain();
  int open_count() const { return open_count_; }
  // A caller is there (it sent bytes) though no open was seen: count one.
  void AssumeOpen() {
    if (open_count_ == 0) open_count_ = 1;
  }

 private:
  int fd_ = -1;
  int open_count_ = 0;
};

// How one caller is served beyond its role and rate.
struct CallerLimits {
  // The stream is a pseudo-terminal: the rate follows the speed the caller
  // sets on its side (termios), read again as the call goes on.
  bool follow_tty_speed = false;
  // A --modem caller with no call in progress that sends nothing for this
  // long is let go (0: never).
  vpc::Nanos idle_limit = 0;
  // The stream is a pseudo-terminal's master: the caller is gone when the
  // last who had its side open closes it.
  TtyWatch* watch = nullptr;
};

// The bit rate of a termios speed constant, or 0 for one outside the
// usual table (B0 included).
std::uint32_t RateOfSpeed(unsigned speed);

// Serves one caller on the connected stream `fd` until the world ends the
// call and its last bytes are written, or the caller goes away. Closes `fd`.
// `rate` is the line's bit rate as the world sees it; `caller` numbers the callers from 1 for the trace.
// A caller that closes its end (a socket's end of file, a pseudo-terminal
// whose caller side is closed) is gone: the modem hangs up with it.
void ServeCaller(int fd, Role role, std::uint32_t rate, const sim::WorldConfig& world, vpc::Trace& trace, int caller,
                 const CallerLimits& limits = {});

// The host's UTC now and a monotonic clock, in nanoseconds.
std::int64_t HostUtcNs();
std::int64_t MonotonicNs();

}  // namespace world_server
