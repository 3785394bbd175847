// The world-file loader under any text: it either refuses with a one-line
// message that names the file, leaving the world it was given as it was, or
// gives a world that loading the same text again does not change, whose
// rates are probabilities and whose dial plan has an outcome.
#include "fuzz/fuzz_support.h"
#include "sim/world_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The world every input starts from, made once.
  static const sim::WorldConfig start = sim::DefaultWorld();
  sim::WorldConfig world = start;
  std::string error;
  const bool ok = sim::LoadWorldText(text, "fuzz.toml", world, error);
  // Made only for a failure message.
  auto shown = [&] { return fuzz::Shown(text.substr(0, 200)); };
  if (!ok) {
    FUZZ_CHECK(world == start, "a refused file changed the world: %s", shown().c_str());
    FUZZ_CHECK(error.rfind("fuzz.toml", 0) == 0 && error.find('\n') == std::string::npos,
               "message '%s' for %s", fuzz::Shown(error).c_str(), shown().c_str());
    return 0;
  }
  sim::WorldConfig again = world;
  FUZZ_CHECK(sim::LoadWorldText(text, "fuzz.toml", again, error), "accepted once, then refused: %s",
             shown().c_str());
  // Equal, or (a value that is not a number being unequal to itself) the
  // same when written out.
  FUZZ_CHECK(again == world || sim::WorldConfigJson(again) == sim::WorldConfigJson(world),
             "loading twice differs: %s", shown().c_str());
  const sim::FaultConfig& f = world.faults;
  for (double rate : {f.noise_rate, f.lost_rate, f.repeat_rate, f.xoff_rate, f.silent_rate, f.lower_case_rate,
                      f.late_carrier_rate, f.dropped_carrier_rate, f.garbage_rate})
    FUZZ_CHECK(rate >= 0 && rate <= 1, "rate %g accepted: %s", rate, shown().c_str());
  FUZZ_CHECK(f.garbage_min_bytes <= f.garbage_max_bytes, "garbage bytes %d to %d: %s", f.garbage_min_bytes,
             f.garbage_max_bytes, shown().c_str());
  FUZZ_CHECK(!world.exchange.outcomes.empty(), "no dial outcome: %s", shown().c_str());
  return 0;
}
