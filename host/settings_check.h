// The settings file seen from the host: MODEMCLK.CFG read with the program's
// own reader (nothing opened but the file, nothing dialled), each value
// with its line and meaning, and each value the program would stop on (or
// that leaves the modem unreachable) as a compiler-style line:
//   MODEMCLK.CFG:3: rate 0: the UART has no divisor for it (2-115200)
// `modemclk --check` prints it all; a run uses it to refuse a real line on a
// port the settings do not use, and to name the value a stop was about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/options.h"

namespace host {

// How a value would end a run.
enum class SettingsStop {
  kNone,
  kFatal,    // the program stops with its fatal line (status 255)
  kNoModem,  // the port stays closed: "No response from modem." (status 2)
};

struct SettingsLine {
  enum Kind { kValue, kWarning, kError } kind = kValue;
  SettingsStop stop = SettingsStop::kNone;  // how it ends a run, if it does
  int line = 0;                             // 0: about the file as a whole
  std::string text;                         // without the "MODEMCLK.CFG:N: " part
  std::string Format() const;               // the whole line, no newline
};

struct SettingsCheck {
  bool found = false;  // the program finds a settings file
  bool complete = false;  // all eight values were read
  std::vector<SettingsLine> lines;

  // The values as read, where they were.
  std::optional<std::int16_t> port;
  std::optional<std::int16_t> irq;
  std::optional<std::int32_t> rate;
  std::optional<std::string> offset_text;
  std::optional<std::int32_t> behind_utc_s;  // the offset, when the program can read it
  std::optional<std::int16_t> daylight;
  int port_line = 0;
  int offset_line = 0;

  // The COM line (1-4) of this PC the port names (a number 1-4, or a
  // standard COM address), or 0 for none.
  int com() const;
  // True when no value would stop or cripple the run.
  bool runs() const;
  // The lines (errors, and warnings that explain such an end) for a run that
  // ended the way `stop` says.
  std::vector<std::string> LinesFor(SettingsStop stop) const;
};

// Reads the settings file of the current directory as the program finds it.
SettingsCheck CheckSettingsFile();
// The same over the file's bytes (tests; the file name is not looked at).
SettingsCheck CheckSettingsBytes(const std::string& bytes);

// A real line (a tty, rfc2217://, tcp://) given for a COM port the settings
// do not use is a mistake: the run would use the simulated world or no line
// at all. False with a one-line error naming both. Nothing to say when the
// port could not be read (the run stops on the settings anyway).
bool CheckLinesAgainstSettings(const SettingsCheck& settings, const Options& options, std::string& error);

// `modemclk --check`: prints the settings, one value a line, to standard
// output, then the verdict. Returns 0 when the program would run, 78 when it
// would stop (or could not reach the modem), 1 when there is no settings file.
int RunSettingsCheck(const Options& options);

constexpr int kExitSettingsStop = 78;  // EX_CONFIG

}  // namespace host
