// What one run did, told once it has ended: a summary line for people on
// standard error, and one line of the log file (docs/log.md) for tables and
// plots of corrections over many calls. Both formats are relied on by
// scripts; keep them and docs/log.md in step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct RunFacts {
  int status = 0;                 // the exit status of the host process
  std::string way_out;            // see WayOut
  int dial_attempts = 0;
  std::string time_code;          // the line the clock was set from, or empty
  std::string line;               // the line the program used ("sim", "/dev/ttyS0", ...)
  // New DOS clock minus old, once the program has set it.
  std::optional<std::int64_t> correction_ns;
  // Host clock offset (right time minus host clock) under --query and
  // --set-host-clock, once the program has set the DOS clock.
  std::optional<std::int64_t> host_offset_ns;
  // "-" (left alone), "query", "not-set", "stepped", "step-failed",
  // "wrong-zone", "over-max".
  std::string host_action = "-";
  std::int64_t end_utc_ns = 0;    // host UTC when the run ended
  // A real line: bytes from it lost because the queue toward the UART was
  // full, and whether it delivered the on-time marker faster than the
  // UART's rate could take it (bytes queued ahead of the marker).
  std::uint64_t line_overrun = 0;
  bool rate_mismatch = false;
};

// The way out, as one word: set, not-due, no-settings, no-modem,
// no-connection, no-time-code, fatal, bad-usage, time-limit, line-error,
// step-failed, trace-error, over-max-step, no-permission, zone-mismatch, interrupted, or
// status-N for anything else.
std::string WayOut(int status, bool clock_set, int dial_attempts);

// "modemclk: way-out=set status=0 dials=1 correction=+12.345 host-offset=... line=... timecode=\"...\""
std::string SummaryLine(const RunFacts& facts);
// One log line, column-aligned, ending with a line feed.
std::string LogLine(const RunFacts& facts);
// The comment line a new log file starts with.
std::string LogHeader();
// Appends to the log (creating it with its header); false with a reason.
bool AppendLog(const std::string& path, const RunFacts& facts, std::string& error);

// Seconds with milliseconds and a sign: "+12.345", "-0.002".
std::string SignedSeconds(std::int64_t ns);

}  // namespace host
