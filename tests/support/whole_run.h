// One whole run of the program against a simulated world, and what it must
// prove whatever the world does: the run ends by one of the program's ways
// out within its bound, with the exit status of that way out, the machine
// restored, the console ending with CR LF, and the clock either untouched or
// set to the true local time of a time-code line's marker. The fault sweep
// test, the sweep tool and the whole-run fuzz target share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/world_config.h"
#include "vpc/machine.h"

namespace testing_support {

struct WholeRun {
  sim::WorldConfig world;  // utc_start_ns must be set
  std::string settings;    // MODEMCLK.CFG; absent when `has_settings` is false
  bool has_settings = true;
  std::string tail;        // command tail as typed after the name
  // What the settings tell the program about local time, for the clock
  // check: seconds local standard time is behind UTC (absent: the settings
  // give no offset the check can read) and whether the daylight-saving code
  // may add an hour.
  std::optional<std::int64_t> offset_s;
  bool daylight_allowed = true;
  vpc::Nanos time_limit = 6LL * 3600 * vpc::kSecond;
  bool idle_hints = true;  // see vpc::MachineOptions
};

// The ways a run can end, as the sweep counts them.
struct WholeRunOutcome {
  int status = 0;
  bool time_limit = false;
  bool restored = false;
  std::string differences;
  bool console_ends_crlf = false;
  bool fatal_stop = false;      // the console shows a fatal stop
  bool internal_error = false;  // the fatal stop of a broken internal invariant
  bool clock_changed = false;   // the DOS clock no longer runs on from its start
  bool clock_reported_set = false;
  bool clock_right = true;      // false: set to anything but the true local time
  double clock_error_s = 0;     // how far from the true local time (set clocks)
  // Set ahead by up to one character time more than a clock set from the
  // real marker can be: line noise put a '*' just before the marker, and
  // the program, which cannot tell the two apart, took that one. Counted
  // apart from clocks set right (clock_right is true for these).
  bool marker_early = false;
  bool status_matches = true;   // exit status agrees with the way out
  // The chips' own fault counters (vpc::Board::DeviceFaults): a THR write
  // over a byte not yet sent, an overrun on a port the program served by
  // interrupt, a stray end of interrupt from a handler, a line still in
  // service at the end. Empty when clean.
  std::string device_faults;
  std::string console;
  vpc::Nanos virtual_ns = 0;

  bool Sound() const {
    return !time_limit && restored && console_ends_crlf && clock_right && status_matches && device_faults.empty();
  }
  // One line on what is wrong, empty when sound.
  std::string Faults() const;
};

WholeRunOutcome RunWhole(const WholeRun& run);

// The sweep's world for a seed: every fault kind switched on, the dial
// outcomes of the first attempts chosen by the seed; the sweep's settings.
sim::WorldConfig FaultyWorld(std::uint64_t seed);
WholeRun SweepRun(std::uint64_t seed);
// A world file that replays the seed's world with the modemclk program.
std::string WorldFileText(const sim::WorldConfig& world);

}  // namespace testing_support
