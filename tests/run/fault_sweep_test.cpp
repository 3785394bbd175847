// Seeded runs with every fault kind of the simulated world switched on (the
// sweep of scripts/sweep.sh, whose first seeds run here): each run must end
// by one of the program's own ways out with that way's exit status, within
// its time bound, with the machine restored, the console ending with CR LF,
// and the clock either untouched or set to the local time that was true
// when the marker of the line it used arrived. A failing seed is printed
// with the world file that replays it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/whole_run.h"

namespace {

// The sanitizer build runs the same seeds many times slower: a few hundred
// of them there, the first thousand in the plain build.
#ifdef MODEMCLK_SANITIZED_BUILD
constexpr std::uint64_t kSeedsPerPart = 75;
#else
constexpr std::uint64_t kSeedsPerPart = 250;
#endif

void Sweep(int part) {
  const std::uint64_t first = 1 + static_cast<std::uint64_t>(part) * kSeedsPerPart;
  for (std::uint64_t seed = first; seed < first + kSeedsPerPart; ++seed) {
    testing_support::WholeRunOutcome out = testing_support::RunWhole(testing_support::SweepRun(seed));
    ASSERT_TRUE(out.Sound()) << "seed " << seed << ": " << out.Faults() << "\nconsole:\n"
                             << out.console << "\nreplay with this world file:\n"
                             << testing_support::WorldFileText(testing_support::FaultyWorld(seed));
  }
}

TEST(FaultSweep, Part1) { Sweep(0); }
TEST(FaultSweep, Part2) { Sweep(1); }
TEST(FaultSweep, Part3) { Sweep(2); }
TEST(FaultSweep, Part4) { Sweep(3); }

}  // namespace
