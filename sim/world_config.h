// The description of a simulated world: how the modem behaves, what the
// telephone exchange does with each call, what the time service sends, how
// wrong the PC's clock starts, and which faults are injected. It is plain
// data; DefaultWorld() gives a well-behaved world and LoadWorldFile() reads
// one from a TOML file (keys documented in docs/world.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// How the exchange treats one dialling attempt.
enum class DialOutcome {
  kConnect,     // the time service answers
  kBusy,        // busy tone
  kNoAnswer,    // it rings and nobody answers
  kNoDialTone,  // the line is dead when the modem goes off hook
  kSilent,      // the modem never reports anything for this attempt
};
std::string_view OutcomeName(DialOutcome outcome);  // "connect", "busy", ...
bool ParseOutcome(std::string_view name, DialOutcome& out);

struct ModemConfig {
  // The factory profile (what AT&F and a fresh modem start from).
  bool echo = true;       // E1
  bool verbose = true;    // V1
  bool quiet = false;     // Q0
  int x_level = 4;        // X4: report BUSY, NO DIAL TONE and the speed
  // S7, seconds to wait for the far carrier after dialling. 30 rather than
  // the 50 of some modems: below the 45 s a caller typically waits for a
  // reply line, so an unanswered call ends in the modem's NO CARRIER and not
  // in the caller's own time-out.
  int s7_s = 30;
  // Spelling of the dial-tone failure: "NO DIAL TONE" or "NO DIALTONE".
  std::string no_dial_tone_text = "NO DIAL TONE";
  bool lower_case = false;  // every reply in lower case
  bool silent = false;      // a dead modem: no echo, no reply, no dialling
  // Send NO CARRIER when a DTR drop ends a call (many modems stay quiet,
  // since the computer has just said it is not listening).
  bool dtr_hangup_result = false;
  // The kind of modem: the computer's rates (bit/s) and character frames
  // (line-control bits 0-5) it understands, as a 2400 bit/s modem that
  // autobauds on "AT" does: 300, 1200 and 2400 bit/s; 7 data bits with a
  // parity bit and one stop bit, or 7 without parity and two stop bits, or 8
  // without parity. A rate within 2.5% of one of these is understood (that
  // much the receivers tolerate). Characters at any other rate or frame
  // reach each side garbled, read at the other's rate and frame. An empty
  // list understands every rate or frame (a line that carries characters,
  // not bits).
  std::vector<std::uint32_t> rates{300, 1200, 2400};
  std::vector<std::uint8_t> frames{
      0x03,  // 8N1
      0x07,  // 8N2
      0x1A,  // 7E1
      0x0A,  // 7O1
      0x2A,  // 7M1
      0x3A,  // 7S1
      0x06,  // 7N2
  };
  bool operator==(const ModemConfig&) const = default;
};

struct ExchangeConfig {
  // The outcome of the first, second, ... attempt; the last one repeats.
  std::vector<DialOutcome> outcomes{DialOutcome::kConnect};
  double answer_s = 1.0;  // ringing before the service picks up
  double train_s = 1.5;   // modem handshake after it picks up
  double busy_s = 1.5;    // from the end of dialling until busy is recognised
  bool operator==(const ExchangeConfig&) const = default;
};

struct ServiceConfig {
  double call_length_s = 48.0;  // the service hangs up after this time on line
  bool header = true;           // banner and column headers before the codes
  std::string dut1 = "+.1";     // UT1 - UTC field, sign point digit
  int leap = 0;                 // leap second notice field, 0-2
  // Lines sent instead of generated time codes, one a second, each followed
  // by CR LF. When they run out the last one repeats (raw_repeat_last) or
  // the service sends nothing more until it hangs up.
  std::vector<std::string> raw_lines;
  bool raw_repeat_last = true;
  bool operator==(const ServiceConfig&) const = default;
};

struct PcConfig {
  // Local standard time minus UTC, in seconds: -18000 for UTC-5.
  std::int32_t zone_offset_s = -5 * 3600;
  bool us_dst = true;     // the PC's local clock follows US daylight time
  double error_s = -97.4; // how far the PC's clock is ahead (+) or behind (-)
  bool operator==(const PcConfig&) const = default;
};

// Every rate is a probability per occasion (noted per field) and 0 by
// default: a world without a faults table is well behaved.
struct FaultConfig {
  std::uint64_t seed = 1;
  // Line, per byte from the far end while on line.
  double noise_rate = 0;   // a random byte is inserted before it
  double lost_rate = 0;    // it is lost
  double repeat_rate = 0;  // it arrives twice
  double xoff_rate = 0;    // an XOFF (0x13) is inserted before it
  // Modem, per command line and per reply.
  double silent_rate = 0;      // the modem ignores a command line
  double lower_case_rate = 0;  // a reply comes in lower case
  // Exchange, per connected call.
  double late_carrier_rate = 0;  // the carrier comes late_carrier_s later
  double late_carrier_s = 20;
  double dropped_carrier_rate = 0;  // the carrier is lost during the call
  // Service, per time-code line.
  double garbage_rate = 0;  // a burst without CR or "*" replaces the line
  int garbage_min_bytes = 300;
  int garbage_max_bytes = 5000;
  bool operator==(const FaultConfig&) const = default;
};

struct WorldConfig {
  ModemConfig modem;
  ExchangeConfig exchange;
  ServiceConfig service;
  // UTC at virtual time zero, ns since the Unix epoch; absent: the host
  // decides (usually its own clock).
  std::optional<std::int64_t> utc_start_ns;
  PcConfig pc;
  FaultConfig faults;
  bool operator==(const WorldConfig&) const = default;
};

WorldConfig DefaultWorld();

// Reads a world file over DefaultWorld(): keys it does not set keep their
// default. On failure returns false with a one-line message in `error`
// naming the file and the offending key; `out` is then unchanged.
bool LoadWorldFile(const std::string& path, WorldConfig& out, std::string& error);
// The same from text (for tests and embedded worlds); `origin` names it in
// messages.
bool LoadWorldText(std::string_view text, const std::string& origin, WorldConfig& out, std::string& error);

// The PC's local wall clock (ns since the local epoch) at a UTC moment: UTC
// plus the zone, plus an hour while US daylight time is in effect (judged on
// local standard time), plus the clock's error.
std::int64_t PcLocalNanos(const WorldConfig& world, std::int64_t utc_unix_ns);
// The inverse: the UTC moment at which the PC clock reads `local_ns`. A local
// time that occurs twice (the hour repeated in November) is taken as the
// first, daylight one; one that never occurs (the hour skipped in March) is
// read as standard time.
std::int64_t UtcFromPcLocal(const WorldConfig& world, std::int64_t local_ns);

// The whole configuration as one JSON object (for the trace).
std::string WorldConfigJson(const WorldConfig& world);

}  // namespace sim
