// The host's command line: machine options (starting with "--") and the DOS
// command tail formed from everything else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_clock.h"
#include "vpc/machine.h"

namespace host {

// What is on the far end of a COM port's line: the simulated world, nothing,
// a tty (any path), a network serial port (RFC 2217) or a plain TCP port.
enum class LineKind { kSim, kNone, kTty, kRfc2217, kTcp };

struct LineChoice {
  LineKind kind = LineKind::kSim;
  std::string target;  // the tty path, or HOST:PORT
  bool real() const { return kind == LineKind::kTty || kind == LineKind::kRfc2217 || kind == LineKind::kTcp; }
};

struct Options {
  bool fast = false;                       // virtual pacing
  std::optional<vpc::DateTime> start;      // where the DOS clock starts
  std::string trace_file;                  // empty: no trace
  std::string world_file;                  // empty: the built-in default world
  LineChoice com[4];
  HostClockMode host_clock = HostClockMode::kLeave;
  std::optional<std::int64_t> max_step_ns; // --max-step: the largest step taken
  std::string log_file;                    // empty: no log
  std::string command_tail;                // as DOS stores it, without the CR
  bool check = false;                      // --check: read the settings, run nothing
  bool help = false;
  bool version = false;
};

// The line as the user wrote it after --comN=.
std::string LineName(const LineChoice& line);

// Parses argv[1..]. On a bad option returns false with a one-line error.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

std::string UsageText();
std::string VersionText();

// The longest command tail DOS can hand a program (127 bytes with the CR).
constexpr std::size_t kCommandTailMax = 126;

}  // namespace host
