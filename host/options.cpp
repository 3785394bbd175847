/*
 * Turns the argument words into an Options value and holds the help and version texts.
 * ParseOptions walks the words once, filling a local Options, then checks the rules that span
 * several words; the first failure ends the parse with a message. ParseSeconds reads the one
 * numeric option, and LineName turns a parsed line choice back into text for messages.
 */
#include "host/options.h"

namespace host {

namespace {
// compare stops at the end of s, so a word shorter than the prefix comes out unequal instead of
// being read past its end.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Seconds as digits with at most a millisecond fraction: "30", "0.25".
bool ParseSeconds(const std::string& text, std::optional<std::int64_t>& ns) {
  // Digits are counted apart from their value, so that "0" and an empty text, both with value 0,
  // can be told apart.
  std::int64_t whole = 0, frac = 0;
  std::size_t i = 0, whole_digits = 0, frac_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++whole_digits) {
    if (whole > 1000000000LL) return false;  // longer than any clock can be off
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++frac_digits) {
      // A fourth fraction digit is refused, not rounded: "0.1234" fails.
      if (frac_digits == 3) return false;
      frac = frac * 10 + (text[i] - '0');
    }
    // "5." fails here, and ".5" fails just below for want of whole digits.
    if (frac_digits == 0) return false;
  }
  // Whatever stopped the digit loops early, such as a sign, a unit or a second dot, is still
  // unread here and refuses the text.
  if (i != text.size() || whole_digits == 0) return false;
  // Scales the fraction to milliseconds by the digits it lacks: "0.25" leaves frac 25 with two
  // digits, one pass makes it 250, and ns becomes 250000000.
  for (std::size_t d = frac_digits; d < 3; ++d) frac *= 10;
  ns = whole * 1000000000LL + frac * 1000000LL;
  return true;
}

}  // namespace

// A tty's target is the whole path and is returned as it is. The network kinds had their scheme
// cut off in parsing, so it is put back.
std::string LineName(const LineChoice& line) {
  switch (line.kind) {
    case LineKind::kSim: return "sim";
    case LineKind::kNone: return "none";
    case LineKind::kTty: return line.target;
    case LineKind::kRfc2217: return "rfc2217://" + line.target;
    case LineKind::kTcp: return "tcp://" + line.target;
  }
  return "?";
}

// When a single-valued option is repeated, the last one wins. On false, out is left as the caller
// had it and only error is written.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
  Options o;
  bool options_done = false;
  for (const std::string& arg : args) {
    // The single-dash option that is accepted. After "--" even this word goes to the command tail.
    if (!options_done && arg == "-h") {
      o.help = true;
      continue;
    }
    if (!options_done && StartsWith(arg, "--")) {
      if (arg == "--") {
        // Only the first "--" is swallowed; a second one is ordinary tail text.
        options_done = true;
      } else if (arg == "--fast") {
        o.fast = true;
      } else if (arg == "--check") {
        o.check = true;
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
        // The length test lets arg[5] and arg[6] be read and asks for at least one character after
        // "=", so "--com1=" falls through to the unknown option error.
        std::string kind = arg.substr(7);
        LineChoice& line = o.com[arg[5] - '1'];
        line = LineChoice{};
        if (kind == "sim") line.kind = LineKind::kSim;
        else if (kind == "none") line.kind = LineKind::kNone;
        else if (StartsWith(kind, "rfc2217://")) line = LineChoice{LineKind::kRfc2217, kind.substr(10)};
        else if (StartsWith(kind, "tcp://")) line = LineChoice{LineKind::kTcp, kind.substr(6)};
        else if (kind.find("://") == std::string::npos && kind.find('/') != std::string::npos) line = LineChoice{LineKind::kTty, kind};
        else {
          error = "bad line backend '" + kind + "' for " + arg.substr(2, 4) +
                  ": expected sim, none, a tty path (with a /), rfc2217://HOST:PORT or tcp://HOST:PORT";
          return false;
        }
        // Only an empty target is caught here; the form of HOST:PORT is not looked at.
        if ((line.kind == LineKind::kRfc2217 || line.kind == LineKind::kTcp) && line.target.empty()) {
          error = "bad line backend '" + kind + "' for " + arg.substr(2, 4) + ": expected HOST:PORT after //";
          return false;
        }
      } else if (arg == "--query") {
        // This and --set-host-clock write the same field, so the later of the two decides.
        o.host_clock = HostClockMode::kQuery;
      } else if (arg == "--set-host-clock") {
        o.host_clock = HostClockMode::kSet;
      } else if (StartsWith(arg, "--max-step=")) {
        // "--max-step=0" stores a bound of 0, which differs from leaving the option out, where the
        // optional stays empty.
        if (!ParseSeconds(arg.substr(11), o.max_step_ns)) {
          error = "bad --max-step value '" + arg.substr(11) + "': expected seconds, such as 30 or 0.5";
          return false;
        }
      } else if (StartsWith(arg, "--log=")) {
        o.log_file = arg.substr(6);
        if (o.log_file.empty()) {
          error = "--log needs a file name";
          return false;
        }
      } else {
        // Near misses such as "--com5=sim" or "--fast=1" end here as well.
        error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      continue;
    }
    // A mistyped option must not become weekday digits and cancel the call
    // quietly: a tail that starts with '-' goes after "--".
    if (!options_done && StartsWith(arg, "-")) {
      // A lone "-" is refused here too.
      error = "unknown option '" + arg + "' (see --help; a command tail that starts with '-' goes after --)";
      return false;
    }
    // DOS hands the program the text after its name, blank included.
    o.command_tail += " " + arg;
  }
  // Checked after the loop because --fast and --comN may come in either order. The first real port
  // found is the one named in the message.
  for (int i = 0; i < 4; ++i)
    if (o.fast && o.com[i].real()) {
      error = "--fast cannot drive a real line (COM" + std::to_string(i + 1) + " is " + LineName(o.com[i]) +
              "): real lines run in real time";
      return false;
    }
  // The blank put before each word counts: the words "2" and "3" make " 2 3", 4 bytes, so a single
  // word may have at most 125 characters.
  if (o.command_tail.size() > kCommandTailMax) {
    error = "the command tail is " + std::to_string(o.command_tail.size()) + " bytes; DOS allows at most " +
            std::to_string(kCommandTailMax);
    return false;
  }
  // Replaces the caller's value whole, so anything set in out beforehand is lost.
  out = o;
  return true;
}

std::string VersionText() { return "modemclk 1.0 (virtual PC build)\n"; }

// The defaults and exit statuses are written out by hand in this one literal, so a change to an
// option or a status has to be repeated here.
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
         "  --com1=LINE .. --com4=LINE\n"
         "                     what is on each serial line (default: sim): sim, none,\n"
         "                     a tty path (/dev/ttyS0, /dev/ttyUSB0, a pty),\n"
         "                     rfc2217://HOST:PORT (a network serial port) or\n"
         "                     tcp://HOST:PORT (raw bytes, no modem lines)\n"
         "  --query            compare the host's clock with the time the program\n"
         "                     sets; leave it alone\n"
         "  --set-host-clock   also step the host's clock to that time (needs the\n"
         "                     right to set the clock, CAP_SYS_TIME); only from a\n"
         "                     real line, never with --fast or the simulated world\n"
         "  --max-step=SECONDS with --set-host-clock, do not step the host's clock\n"
         "                     by more than this (default: no bound)\n"
         "  --log=FILE         append one line per run to FILE (docs/log.md)\n"
         "  --trace=FILE       write one JSON line per machine event (docs/trace.md)\n"
         "  --check            read MODEMCLK.CFG as the program would and show each\n"
         "                     value, its line and meaning; open and dial nothing\n"
         "                     (status 0 it would run, 78 it would stop, 1 no file)\n"
         "  -h, --help         show this text\n"
         "  --version          show the version\n"
         "  --                 everything after it goes to the command tail\n"
         "\n"
         "Exit status: the program's own: 0 the clock was set or today is not a call\n"
         "day, 1 no MODEMCLK.CFG, 2 no response from the modem, 3 no connection,\n"
         "4 no valid time code, 255 a fatal error; the host's: 64 a bad option or\n"
         "world file, or --set-host-clock without a real line, 69 a real line could\n"
         "not be had or failed, 70 a --fast run reached its virtual time limit,\n"
         "71 the system refused to step the host's clock, 74 the trace could not\n"
         "be written, 75 the host's clock was not stepped: its offset is over\n"
         "--max-step, 77 --set-host-clock without the right to set the clock,\n"
         "78 MODEMCLK.CFG's zone is not TZ's (--query, --set-host-clock) or,\n"
         "with --check, the settings would stop the program,\n"
         "128 + the signal after SIGINT, SIGTERM or SIGHUP.\n"
         "After every run one summary line goes to standard error (docs/log.md).\n";
}

}  // namespace host
