// Seeded randomness for the simulated world.
//
// A world run starts from one seed. Every component (modem, exchange,
// service, line) derives its own seed from it by name, and every fault kind
// inside a component derives its own stream from the component's seed, so
// that switching one fault on, or adding a new kind, never shifts the draws
// of any other. The generator is our own (splitmix64 for deriving,
// xoshiro256** for streams) rather than <random>'s distributions, whose
// results differ between standard libraries: a seed must replay the same
// world everywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

constexpr std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The seed of the part called `name` of whatever `parent` seeds. The name is
// hashed (FNV-1a) so that the derivation does not depend on any order.
constexpr std::uint64_t DeriveSeed(std::uint64_t parent, std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  std::uint64_t state = parent ^ hash;
  SplitMix64(state);
  return SplitMix64(state);
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed = 0) {
    std::uint64_t state = seed;
    for (auto& word : s_) word = SplitMix64(state);
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // A real number in [0, 1), from the top 53 bits.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  // True with probability `p`. A rate of 0 never draws, so a fault that is
  // off costs nothing and leaves its stream untouched.
  bool Chance(double p) {
    if (p <= 0.0) return false;
    if (p >= 1.0) return true;
    return Unit() < p;
  }

  // A whole number in [lo, hi] (both included; lo <= hi).
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (span == 0) return static_cast<std::int64_t>(Next());  // the whole range
    return lo + static_cast<std::int64_t>(Next() % span);
  }

 private:
  static constexpr std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

}  // namespace sim
