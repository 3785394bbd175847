// Faults of the telephone line on the way from the far end to the caller's
// modem: noise bytes, lost and repeated bytes, stray XOFF characters. Each
// kind draws from its own seeded stream, so one kind's rate never changes
// what another does. The cable between modem and computer is taken to be
// clean; the modem's own replies do not pass through here.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/rng.h"
#include "sim/trace_sink.h"
#include "sim/world_config.h"

namespace sim {

class LineFaults {
 public:
  LineFaults(const FaultConfig& faults, std::uint64_t seed);

  void set_trace(const TraceSink& sink) { sink_ = sink; }
  // Passes one byte on, doing to it whatever the dice say.
  void Pass(std::uint8_t byte, const std::function<void(std::uint8_t)>& out);

 private:
  FaultConfig rates_;
  Rng noise_rng_;
  Rng lost_rng_;
  Rng repeat_rng_;
  Rng xoff_rng_;
  TraceSink sink_;
};

}  // namespace sim
