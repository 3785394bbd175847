// The telephone exchange between the caller's modem and the time service:
// it decides, attempt by attempt, whether a call reaches the service, finds
// it busy, rings unanswered, finds the line dead or leaves the modem without
// any word, and how long each takes. The outcomes come from the world's list
// (the last one repeating); the exchange's faults (a late carrier, a carrier
// lost during the call) from its own seeded streams.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/rng.h"
#include "sim/world_config.h"
#include "vpc/scheduler.h"

namespace sim {

class Exchange {
 public:
  struct Call {
    int attempt = 0;  // 1 for the first call placed
    DialOutcome outcome = DialOutcome::kConnect;
    // Connect: ringing, answer and training until the carrier is up.
    // Busy: until the busy tone is recognised.
    vpc::Nanos delay = 0;
    vpc::Nanos late_by = 0;  // part of delay that the late-carrier fault added
    // Connect: the line drops this long after the carrier came up.
    std::optional<vpc::Nanos> drop_after;
  };

  Exchange(const ExchangeConfig& config, const FaultConfig& faults, std::uint64_t seed, double call_length_s);

  Call Place();
  int attempts() const { return attempts_; }

 private:
  ExchangeConfig config_;
  double late_rate_;
  vpc::Nanos late_by_;
  double drop_rate_;
  double call_length_s_;
  Rng late_rng_;
  Rng drop_rng_;
  int attempts_ = 0;
};

}  // namespace sim
