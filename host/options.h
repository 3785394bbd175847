// The host's command line: machine options (starting with "--") and the DOS
// command tail formed from everything else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace host {

enum class LineKind { kSim, kNone };

struct Options {
  bool fast = false;                       // virtual pacing
  std::optional<vpc::DateTime> start;      // where the DOS clock starts
  std::string trace_file;                  // empty: no trace
  std::string world_file;                  // empty: the built-in default world
  LineKind com[4] = {LineKind::kSim, LineKind::kSim, LineKind::kSim, LineKind::kSim};
  std::string command_tail;                // as DOS stores it, without the CR
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. On a bad option returns false with a one-line error.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

std::string UsageText();
std::string VersionText();

// The longest command tail DOS can hand a program (127 bytes with the CR).
constexpr std::size_t kCommandTailMax = 126;

}  // namespace host
