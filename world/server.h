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
class StreamPort : public vpc::LinePort {
 public:
  // `rate`: the bit rate the world takes the line to run at.
  StreamPort(int fd, vpc::Scheduler& scheduler, std::uint32_t rate)
      : fd_(fd), scheduler_(scheduler), rate_(rate) {}

  vpc::Scheduler& scheduler() override { return scheduler_; }
  void SendToComputer(std::uint8_t byte) override { out_.push_back(static_cast<char>(byte)); }
  std::size_t PendingToComputer() const override { return out_.size(); }
  void DropPendingToComputer() override { out_.clear(); }
  void SetCarrier(bool) override {}
  void SetCts(bool) override {}
  void SetDsr(bool) override {}
  void SetRing(bool) override {}
  bool Dtr() const override { return true; }
  bool Rts() const override { return true; }
  bool Break() const override { return false; }
  std::uint32_t BitRate() const override { return rate_; }
  vpc::Nanos CharacterTime() const override { return 10 * vpc::kSecond / rate_; }

  // Writes as much of the pending output as the stream takes now. False
  // when the stream is broken.
  bool Flush();

 private:
  int fd_;
  vpc::Scheduler& scheduler_;
  std::uint32_t rate_;
  std::string out_;
};

// Serves one caller on the connected stream `fd` until the world ends the
// call and its last bytes are written, or the caller goes away. Closes `fd`.
// `rate` is the line's bit rate as the world sees it; `caller` numbers the callers from 1 for the trace.
void ServeCaller(int fd, Role role, std::uint32_t rate, const sim::WorldConfig& world, vpc::Trace& trace, int caller);

// The host's UTC now and a monotonic clock, in nanoseconds.
std::int64_t HostUtcNs();
std::int64_t MonotonicNs();

}  // namespace world_server
