/*
 * Plans each call in full when it is placed: Place picks the outcome by attempt number, then works
 * out its delay and, for a connection, any late or dropped carrier. It starts no timers; acting on
 * the plan is left to the caller.
 */
#include "sim/exchange.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
vpc::Nanos SecondsToNanos(double s) { return std::llround(s * static_cast<double>(vpc::kSecond)); }
}  // namespace

Exchange::Exchange(const ExchangeConfig& config, const FaultConfig& faults, std::uint64_t seed,
                   double call_length_s)
    : config_(config),
      late_rate_(faults.late_carrier_rate),
      late_by_(SecondsToNanos(faults.late_carrier_s)),
      drop_rate_(faults.dropped_carrier_rate),
      call_length_s_(call_length_s),
      late_rng_(DeriveSeed(seed, "late_carrier")),
      drop_rng_(DeriveSeed(seed, "dropped_carrier")) {
  // Place subtracts 1 from the list size, which would wrap on an empty list.
  if (config_.outcomes.empty()) config_.outcomes.push_back(DialOutcome::kConnect);
}

Exchange::Call Exchange::Place() {
  Call call;
  call.attempt = ++attempts_;
  // With two outcomes, attempts 1, 2 and 3 read entries 0, 1 and 1.
  const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(attempts_ - 1), config_.outcomes.size() - 1);
  call.outcome = config_.outcomes[index];
  switch (call.outcome) {
    case DialOutcome::kConnect:
      call.delay = SecondsToNanos(config_.answer_s + config_.train_s);
      if (late_rng_.Chance(late_rate_)) {
        call.late_by = late_by_;
        call.delay += late_by_;
      }
      if (drop_rng_.Chance(drop_rate_)) call.drop_after = SecondsToNanos(drop_rng_.Unit() * call_length_s_);
      break;
    case DialOutcome::kBusy:
      call.delay = SecondsToNanos(config_.busy_s);
      break;
    default:
      break;
  }
  return call;
}

}  // namespace sim
