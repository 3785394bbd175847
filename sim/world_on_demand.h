#pragma once

#include <cstdint>
#include <memory>

#include "sim/world.h"
#include "sim/world_config.h"
#include "vpc/line.h"

namespace sim {

// A simulated world on a COM port that comes to life when the program first
// drives that line (raises DTR, say, or sends a character). Every port has
// its own modem and telephone line, but only the one the program uses wakes,
// and so only that one shows up in a trace.
class WorldOnDemand : public vpc::LineBackend {
 public:
  WorldOnDemand(const WorldConfig& config, std::int64_t utc_ns, vpc::Trace* trace)
      : config_(config), utc_ns_(utc_ns), trace_(trace) {}

  void Attach(vpc::LinePort& port) override { port_ = &port; }
  void FromComputer(std::uint8_t byte) override {
    Wake();
    world_->FromComputer(byte);
  }
  void ControlChanged() override {
    Wake();
    world_->ControlChanged();
  }

 private:
  void Wake() {
    if (world_) return;
    world_ = std::make_unique<World>(config_, utc_ns_, trace_);
    world_->Attach(*port_);
  }

  WorldConfig config_;
  std::int64_t utc_ns_;
  vpc::Trace* trace_;
  vpc::LinePort* port_ = nullptr;
  std::unique_ptr<World> world_;
};

}  // namespace sim
