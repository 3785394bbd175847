#include "host/options.h"

namespace host {

namespace {
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
  Options o;
  bool options_done = false;
  for (const std::string& arg : args) {
    if (!options_done && arg == "-h") {
      o.help = true;
      continue;
    }
    if (!options_done && StartsWith(arg, "--")) {
      if (arg == "--") {
        options_done = true;
      } else if (arg == "--fast") {
        o.fast = true;
      } else if (arg == "--help") {
        o.help = true;
      } else if (arg == "--version") {
        o.version = true;
      } else if (StartsWith(arg, "--start=")) {
        vpc::DateTime t;
        if (!vpc::ParseDateTime(arg.substr(8), t)) {
          error = "bad --start value '" + arg.substr(8) +
                  "': expected YYYY-MM-DDTHH:MM:SS[.hh], a date DOS can hold (1980-2099)";
          return false;
        }
        o.start = t;
      } else if (StartsWith(arg, "--trace=")) {
        o.trace_file = arg.substr(8);
        if (o.trace_file.empty()) {
          error = "--trace needs a file name";
          return false;
        }
      } else if (StartsWith(arg, "--world=")) {
        o.world_file = arg.substr(8);
        if (o.world_file.empty()) {
          error = "--world needs a file name";
          return false;
        }
      } else if (arg.size() > 7 && StartsWith(arg, "--com") && arg[5] >= '1' && arg[5] <= '4' && arg[6] == '=') {
        std::string kind = arg.substr(7);
        LineKind& line = o.com[arg[5] - '1'];
        if (kind == "sim") line = LineKind::kSim;
        else if (kind == "none") line = LineKind::kNone;
        else {
          error = "bad line backend '" + kind + "' for " + arg.substr(2, 4) + ": expected sim or none";
          return false;
        }
      } else {
        error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      continue;
    }
    // DOS hands the program the text after its name, blank included.
    o.command_tail += " " + arg;
  }
  if (o.command_tail.size() > kCommandTailMax) {
    error = "the command tail is " + std::to_string(o.command_tail.size()) + " bytes; DOS allows at most " +
            std::to_string(kCommandTailMax);
    return false;
  }
  out = o;
  return true;
}

std::string VersionText() { return "modemclk 1.0 (virtual PC build)\n"; }

std::string UsageText() {
  return "Usage: modemclk [options] [weekday digits...]\n"
         "\n"
         "Sets the DOS clock of a virtual PC from the ACTS dial-up time service, as\n"
         "MODEMCLK does on a real PC. Reads MODEMCLK.CFG from the current directory.\n"
         "Weekday digits (1 = Sunday .. 7 = Saturday) limit the days a call is made.\n"
         "\n"
         "Options:\n"
         "  --fast             virtual pacing: run as fast as the host allows\n"
         "  --start=YYYY-MM-DDTHH:MM:SS[.hh]\n"
         "                     where the PC's DOS clock starts (default: the world's\n"
         "                     PC clock, see docs/world.md)\n"
         "  --world=FILE       the simulated world (modem, exchange, time service)\n"
         "  --com1=sim|none .. --com4=sim|none\n"
         "                     what is on each serial line (default: sim)\n"
         "  --trace=FILE       write one JSON line per machine event (docs/trace.md)\n"
         "  -h, --help         show this text\n"
         "  --version          show the version\n"
         "  --                 everything after it goes to the command tail\n"
         "\n"
         "Exit status: the program's own: 0 the clock was set or today is not a call\n"
         "day, 1 no MODEMCLK.CFG, 2 no response from the modem, 3 no connection,\n"
         "4 no valid time code, 255 a fatal error; the host's: 64 a bad option or\n"
         "world file, 70 a --fast run reached its virtual time limit, 74 the trace\n"
         "could not be written, 128 + the signal after SIGINT, SIGTERM or SIGHUP.\n";
}

}  // namespace host
