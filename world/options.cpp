/*
 * Turns the command-line arguments into an Options value and supplies the help and version texts.
 * ParseOptions walks the arguments once, matching flags whole and splitting "--name=value" options
 * with ValueOf. Numbers go through ParseNumber, while SetEndpoint and SetRole guard the two
 * choices that must not conflict. Results gather in a local Options that reaches the caller only
 * after the final checks pass; a failure leaves a message in `error` instead.
 */
#include "world/options.h"

#include <cstdlib>

namespace world_server {

namespace {

// compare() clamps the length to what `s` holds, so an argument shorter than the prefix compares
// unequal and does not throw.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A whole decimal number in [low, high].
bool ParseNumber(const std::string& text, long low, long high, long& out) {
  // Nine digits at most, so the largest value, 999999999, fits even a 32-bit long and strtol
  // cannot overflow. Leading zeros count too: "0000000080" is refused.
  if (text.empty() || text.size() > 9) return false;
  // strtol alone would accept leading blanks or a sign and stop quietly at trailing text, so "+80"
  // and "80x" have to be turned away here.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// Refuses a second endpoint even of the same kind, since "--tcp=4000 --tcp=5000" names two
// different places.
bool SetEndpoint(Options& o, Endpoint endpoint, const std::string& arg, std::string& error) {
  if (o.endpoint != Endpoint::kNone) {
    error = "more than one endpoint ('" + arg + "'): the world is served on one";
    return false;
  }
  o.endpoint = endpoint;
  return true;
}

// Unlike an endpoint, a role carries no value, so repeating the same one is harmless and accepted.
bool SetRole(Options& o, Role role, const std::string& arg, std::string& error) {
  if (o.role != Role::kNone && o.role != role) {
    error = "'" + arg + "' with another role: choose --service or --modem";
    return false;
  }
  o.role = role;
  return true;
}

// "--name=value": the value, or false when `arg` is not that option.
bool ValueOf(const std::string& arg, const std::string& name, std::string& value) {
  // The "=" is part of the match: a bare "--tcp" matches nothing and ends as an unknown option,
  // while "--tcp=" matches with an empty value.
  if (!StartsWith(arg, name + "=")) return false;
  value = arg.substr(name.size() + 1);
  return true;
}

}  // namespace

// `out` is written only on success, so after a false return it still holds what the caller passed
// in.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
  Options o;
  // The first bad argument ends the parse, even after --help. A repeated value option simply
  // overwrites: "--rate=300 --rate=1200" leaves 1200.
  for (const std::string& arg : args) {
    std::string value;
    if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--service") {
      if (!SetRole(o, Role::kService, arg, error)) return false;
    } else if (arg == "--modem") {
      if (!SetRole(o, Role::kModem, arg, error)) return false;
    } else if (ValueOf(arg, "--tcp", value)) {
      long port = 0;
      if (!ParseNumber(value, 1, 65535, port)) {
        error = "bad --tcp port '" + value + "': expected 1-65535";
        return false;
      }
      if (!SetEndpoint(o, Endpoint::kTcp, arg, error)) return false;
      // The range check above keeps this cast to 16 bits from losing anything.
      o.tcp_port = static_cast<std::uint16_t>(port);
    } else if (ValueOf(arg, "--pty", value)) {
      if (value.empty()) {
        error = "--pty needs a link name";
        return false;
      }
      if (!SetEndpoint(o, Endpoint::kPty, arg, error)) return false;
      o.pty_link = value;
    } else if (ValueOf(arg, "--world", value)) {
      if (value.empty()) {
        error = "--world needs a file name";
        return false;
      }
      o.world_file = value;
    } else if (ValueOf(arg, "--trace", value)) {
      if (value.empty()) {
        error = "--trace needs a file name";
        return false;
      }
      o.trace_file = value;
    } else if (ValueOf(arg, "--rate", value)) {
      long rate = 0;
      if (!ParseNumber(value, 50, 115200, rate)) {
        error = "bad --rate '" + value + "': expected 50-115200 bit/s";
        return false;
      }
      o.rate = static_cast<std::uint32_t>(rate);
      // Recorded separately because "--rate=9600" leaves `rate` equal to its default.
      o.rate_given = true;
    } else if (ValueOf(arg, "--idle-limit", value)) {
      long seconds = 0;
      if (!ParseNumber(value, 1, 86400, seconds)) {
        error = "bad --idle-limit '" + value + "': expected 1-86400 seconds";
        return false;
      }
      o.idle_limit_s = static_cast<int>(seconds);
    } else if (ValueOf(arg, "--callers", value)) {
      long n = 0;
      if (!ParseNumber(value, 1, 1000000, n)) {
        error = "bad --callers count '" + value + "': expected 1-1000000";
        return false;
      }
      o.callers = static_cast<int>(n);
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  // Help and version need no endpoint or role, so with either flag set both may still be kNone on
  // success; test the flags before using them.
  if (!o.help && !o.version) {
    if (o.endpoint == Endpoint::kNone) {
      error = "no endpoint: give --tcp=PORT or --pty=LINK";
      return false;
    }
    if (o.role == Role::kNone) {
      error = "no role: give --service or --modem";
      return false;
    }
  }
  out = o;
  return true;
}

std::string VersionText() { return "modemclk-world 1.0\n"; }

// The defaults and exit statuses quoted here are plain text, not built from the Options
// initialisers or the kExit constants, so a change there must be repeated here.
std::string UsageText() {
  return "Usage: modemclk-world (--tcp=PORT | --pty=LINK) (--service | --modem) [options]\n"
         "\n"
         "Serves the simulated world of modemclk to a real or emulated PC, one\n"
         "caller at a time, in real time.\n"
         "\n"
         "Endpoint:\n"
         "  --tcp=PORT         listen on 127.0.0.1:PORT\n"
         "  --pty=LINK         a pseudo-terminal, with LINK a symbolic link to it\n"
         "                     (any terminal program, or modemclk --com2=LINK);\n"
         "                     it has no modem lines: a caller closing it hangs up\n"
         "Role (what a caller meets):\n"
         "  --service          the ACTS time service alone, on line at once (for a\n"
         "                     caller whose own modem dials, e.g. DOSBox's softmodem\n"
         "                     with ATDT127.0.0.1:PORT)\n"
         "  --modem            the Hayes modem, exchange and service on a raw byte\n"
         "                     stream (e.g. DOSBox's nullmodem, transparent mode)\n"
         "Options:\n"
         "  --world=FILE       the simulated world (docs/world.md)\n"
         "  --trace=FILE       write one JSON line per world event (docs/trace.md)\n"
         "  --rate=BPS         the line's bit rate as the world sees it (default: the\n"
         "                     speed the caller sets on the pty, else 9600)\n"
         "  --idle-limit=S     let a --modem caller with no call go after S seconds\n"
         "                     of silence (default 60)\n"
         "  --callers=N        end after serving N callers (default: serve for ever)\n"
         "  --help             show this text\n"
         "  --version          show the version\n"
         "\n"
         "Exit status: 0 after the callers asked for; 64 for a bad option or world\n"
         "file, an output over an input, or a --pty LINK that is not the world's;\n"
         "69 when the endpoint cannot be opened.\n";
}

}  // namespace world_server
