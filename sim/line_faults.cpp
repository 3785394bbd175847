#include "sim/line_faults.h"

namespace sim {

namespace {
constexpr std::uint8_t kXoff = 0x13;
}

LineFaults::LineFaults(const FaultConfig& faults, std::uint64_t seed)
    : rates_(faults),
      noise_rng_(DeriveSeed(seed, "noise")),
      lost_rng_(DeriveSeed(seed, "lost")),
      repeat_rng_(DeriveSeed(seed, "repeat")),
      xoff_rng_(DeriveSeed(seed, "xoff")) {}

void LineFaults::Pass(std::uint8_t byte, const std::function<void(std::uint8_t)>& out) {
  // Bytes the line makes up arrive after the byte they come with, never
  // before it: a marker handed over on an idle wire still lands on time.
  const bool xoff = xoff_rng_.Chance(rates_.xoff_rate);
  const bool noisy = noise_rng_.Chance(rates_.noise_rate);
  const auto noise = noisy ? static_cast<std::uint8_t>(noise_rng_.Between(0, 255)) : std::uint8_t{0};
  if (lost_rng_.Chance(rates_.lost_rate)) {
    sink_.Event("fault").Str("kind", "lost").Int("byte", byte);
  } else {
    out(byte);
    if (repeat_rng_.Chance(rates_.repeat_rate)) {
      sink_.Event("fault").Str("kind", "repeat").Int("byte", byte);
      out(byte);
    }
  }
  if (xoff) {
    sink_.Event("fault").Str("kind", "xoff");
    out(kXoff);
  }
  if (noisy) {
    sink_.Event("fault").Str("kind", "noise").Int("byte", noise);
    out(noise);
  }
}

}  // namespace sim
