// A whole run in-process, the settings file and the world chosen by the
// input: the run must end by one of the program's ways out within its bound,
// restore the machine, end its console with CR LF, give the exit status of
// its way out, and set the clock, if at all, only to the true local time of
// a time-code line's marker.
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/whole_run.h"

namespace {

std::string Pick(fuzz::Input& in, std::initializer_list<const char*> choices) {
  std::size_t k = in.Below(static_cast<std::uint32_t>(choices.size()));
  return *(choices.begin() + k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  testing_support::WholeRun run;
  sim::WorldConfig& w = run.world;
  // A day from 1990 to 2070 at any second: daylight-saving changes,
  // midnight and year ends all come up.
  const std::int64_t day = core::DaysFromCivil(1990, 1, 1) + in.Below(80 * 366);
  w.utc_start_ns = (day * 86400 + in.Below(86400)) * vpc::kSecond;
  w.pc.error_s = in.Range(-600, 600) / 4.0;
  w.faults.seed = in.Below(1u << 31);
  auto rate = [&in](double most) { return in.Below(4) == 0 ? 0 : most * in.Below(101) / 100; };
  w.faults.noise_rate = rate(0.05);
  w.faults.lost_rate = rate(0.05);
  w.faults.repeat_rate = rate(0.05);
  w.faults.xoff_rate = rate(0.02);
  w.faults.silent_rate = rate(0.5);
  w.faults.lower_case_rate = rate(0.5);
  w.faults.late_carrier_rate = rate(1);
  w.faults.dropped_carrier_rate = rate(1);
  w.faults.garbage_rate = rate(1);
  w.modem.echo = in.Bool();
  w.modem.verbose = in.Below(4) != 0;
  w.modem.silent = in.Below(16) == 0;
  const sim::DialOutcome kinds[] = {sim::DialOutcome::kConnect, sim::DialOutcome::kBusy,
                                    sim::DialOutcome::kNoAnswer, sim::DialOutcome::kNoDialTone,
                                    sim::DialOutcome::kSilent};
  w.exchange.outcomes.clear();
  for (std::uint32_t n = 1 + in.Below(4); n > 0; --n) w.exchange.outcomes.push_back(kinds[in.Below(5)]);
  w.service.call_length_s = in.Range(5, 60);

  // The settings: mostly the example file with fields varied, now and then
  // raw bytes.
  if (in.Below(8) == 0) {
    run.settings = in.Bytes(200);
    run.offset_s.reset();
  } else {
    const int hours = in.Range(0, 23), minutes = in.Below(4) * 15;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%02d:%02d:00", hours, minutes);
    run.offset_s = hours * 3600 + minutes * 60;
    const bool dst = in.Bool();
    run.daylight_allowed = dst;
    run.settings = Pick(in, {"2", "1", "3", "4", "&H2F8", "0", "5"}) + "\r\n" + Pick(in, {"0", "3", "4", "9"}) +
                   "\r\n" + Pick(in, {"2400", "1200", "300", "9600", "0", "110"}) + "\r\n" +
                   Pick(in, {"E1V1", "E0V0", "Q1", "", "\"X4, V1\"", "&F"}) + "\r\n" +
                   Pick(in, {"ATDT1,3034944774", "ATDT5", "ATD", "", "ATH"}) + "\r\n" + offset + "\r\n" +
                   (dst ? "1" : "0") + "\r\n" + std::to_string(in.Below(3)) + "\r\n";
  }
  run.has_settings = in.Below(16) != 0;
  run.tail = in.Below(8) == 0 ? in.Bytes(20) : "";
  run.time_limit = 12LL * 3600 * vpc::kSecond;

  testing_support::WholeRunOutcome out = testing_support::RunWhole(run);
  FUZZ_CHECK(out.Sound(), "%s\n  console: %s", out.Faults().c_str(), fuzz::Shown(out.console).c_str());
  return 0;
}
