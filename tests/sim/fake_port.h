// The computer's end of the cable for tests of the simulated world: it owns
// the clock, records every byte the far end sends with the time it was
// handed over and the time it arrived, and lets a test type bytes and move
// DTR as a computer would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/line.h"

namespace sim_test {

using vpc::kMillisecond;
using vpc::kSecond;
using vpc::Nanos;

class FakePort : public vpc::LinePort {
 public:
  struct Byte {
    Nanos handed;   // when the far end called SendToComputer
    Nanos arrived;  // when its last bit reached the computer
    std::uint8_t value;
  };

  explicit FakePort(std::uint32_t rate = 2400) : rate_(rate) {}

  void Plug(vpc::LineBackend& backend) {
    backend_ = &backend;
    backend.Attach(*this);
  }

  // LinePort.
  vpc::Scheduler& scheduler() override { return sched_; }
  void SendToComputer(std::uint8_t byte) override {
    const Nanos start = std::max(sched_.Now(), wire_free_);
    wire_free_ = start + CharacterTime();
    bytes_.push_back({sched_.Now(), wire_free_, byte});
  }
  std::size_t PendingToComputer() const override {
    return static_cast<std::size_t>(std::count_if(bytes_.begin(), bytes_.end(),
                                                  [this](const Byte& b) { return b.arrived > sched_.Now(); }));
  }
  void DropPendingToComputer() override {
    const Nanos now = sched_.Now();
    bytes_.erase(std::remove_if(bytes_.begin(), bytes_.end(),
                                [&](const Byte& b) { return b.arrived - CharacterTime() > now; }),
                 bytes_.end());
    wire_free_ = bytes_.empty() ? now : std::max(now, bytes_.back().arrived);
  }
  void SetCarrier(bool on) override {
    if (on != dcd_) dcd_changes_.push_back({sched_.Now(), on});
    dcd_ = on;
  }
  void SetCts(bool on) override { cts_ = on; }
  void SetDsr(bool on) override { dsr_ = on; }
  void SetRing(bool) override {}
  bool Dtr() const override { return dtr_; }
  bool Rts() const override { return true; }
  bool Break() const override { return false; }
  std::uint32_t BitRate() const override { return rate_; }
  Nanos CharacterTime() const override { return rate_ ? 10 * kSecond / rate_ : 0; }
  std::uint8_t Frame() const override { return frame_; }
  // The computer reprograms its UART (rate in bit/s, line-control bits 0-5).
  void SetLine(std::uint32_t rate, std::uint8_t frame) {
    rate_ = rate;
    frame_ = frame;
  }

  // The computer's side.
  void Type(std::string_view text) {
    for (char c : text) {
      tx_free_ = std::max(sched_.Now(), tx_free_) + CharacterTime();
      sched_.At(tx_free_, [this, c] { backend_->FromComputer(static_cast<std::uint8_t>(c)); });
    }
  }
  void SetDtr(bool on) {
    dtr_ = on;
    backend_->ControlChanged();
  }
  void RunFor(Nanos duration) { sched_.AdvanceTo(sched_.Now() + duration); }
  // Types a line and gives the far end `wait` to answer it.
  void Command(std::string_view text, Nanos wait = 1 * kSecond) {
    Type(text);
    RunFor(wait);
  }

  // Everything that has arrived so far.
  std::string Received() const {
    std::string out;
    for (const Byte& b : bytes_)
      if (b.arrived <= sched_.Now()) out.push_back(static_cast<char>(b.value));
    return out;
  }
  // What has arrived since the last call.
  std::string Take() {
    std::string all = Received();
    std::string fresh = all.substr(std::min(taken_, all.size()));
    taken_ = all.size();
    return fresh;
  }
  const std::vector<Byte>& bytes() const { return bytes_; }
  bool dcd() const { return dcd_; }
  bool dsr() const { return dsr_; }
  bool cts() const { return cts_; }
  const std::vector<std::pair<Nanos, bool>>& dcd_changes() const { return dcd_changes_; }

 private:
  vpc::Scheduler sched_;
  vpc::LineBackend* backend_ = nullptr;
  std::uint32_t rate_;
  std::uint8_t frame_ = 0x03;
  bool dtr_ = true;
  bool dcd_ = false, dsr_ = false, cts_ = false;
  Nanos wire_free_ = 0;
  Nanos tx_free_ = 0;
  std::vector<Byte> bytes_;
  std::size_t taken_ = 0;
  std::vector<std::pair<Nanos, bool>> dcd_changes_;
};

}  // namespace sim_test
