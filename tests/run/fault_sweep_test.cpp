// Seeded runs with every fault kind of the simulated world switched on: each
// run must end by one of the program's own ways out (exit status 0, or 255
// after a fatal stop), with the machine restored, and never by a crash or by
// running into the virtual time limit. A failing seed is printed so it can
// be replayed with a world file (faults.seed).
#include <gtest/gtest.h>

#include <string>

#include "sim/world.h"
#include "tests/support/run_fixture.h"

namespace {

sim::WorldConfig FaultyWorld(std::uint64_t seed) {
  sim::WorldConfig w = sim::DefaultWorld();
  w.utc_start_ns = (vpc::DaysFromCivil(2026, 12, 16) * 86400LL + 15 * 3600) * 1000000000LL;
  w.faults.seed = seed;
  w.faults.noise_rate = 0.01;
  w.faults.lost_rate = 0.01;
  w.faults.repeat_rate = 0.01;
  w.faults.xoff_rate = 0.005;
  w.faults.silent_rate = 0.1;
  w.faults.lower_case_rate = 0.1;
  w.faults.late_carrier_rate = 0.3;
  w.faults.dropped_carrier_rate = 0.2;
  w.faults.garbage_rate = 0.2;
  // Dial outcomes vary with the seed too.
  const sim::DialOutcome kinds[] = {sim::DialOutcome::kConnect, sim::DialOutcome::kBusy,
                                    sim::DialOutcome::kNoAnswer, sim::DialOutcome::kNoDialTone,
                                    sim::DialOutcome::kSilent};
  w.exchange.outcomes = {kinds[seed % 5], kinds[(seed / 5) % 5], sim::DialOutcome::kConnect};
  return w;
}

void Sweep(std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    sim::WorldConfig world = FaultyWorld(seed);
    vpc::MachineOptions o;
    o.time_limit = 6LL * 3600 * vpc::kSecond;
    o.dos_clock_start = vpc::DateTimeFromNanos(sim::PcLocalNanos(world, *world.utc_start_ns));
    testing_support::RunFixture f(o);
    f.Settings(testing_support::SampleSettings("2", 1));
    sim::World w(world, *world.utc_start_ns, nullptr);
    f.machine().AttachLine(2, &w);
    testing_support::RunOutcome out = f.Run();
    f.machine().AttachLine(2, nullptr);
    ASSERT_FALSE(out.result.time_limit) << "seed " << seed << " ran into the time limit";
    ASSERT_TRUE(out.result.status == 0 || (out.result.status >= 2 && out.result.status <= 4) ||
                out.result.status == 255)
        << "seed " << seed;
    ASSERT_TRUE(out.result.restored) << "seed " << seed << ": " << out.result.differences;
    ASSERT_TRUE(out.console.ends_with("\r\n")) << "seed " << seed;
  }
}

TEST(FaultSweep, Seeds1To250) { Sweep(1, 250); }
TEST(FaultSweep, Seeds251To500) { Sweep(251, 250); }
TEST(FaultSweep, Seeds501To750) { Sweep(501, 250); }
TEST(FaultSweep, Seeds751To1000) { Sweep(751, 250); }

}  // namespace
