// One run of the program on the host: builds the virtual PC, plugs the line
// backends in, runs MODEMCLK and gives its exit status.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_clock.h"
#include "host/options.h"

namespace host {

// Runs the program as `options` say. Writes errors about the machine itself
// (a bad world file, a trace that cannot be written, a line that cannot be
// opened) to standard error, and after the run one summary line (see
// run_report.h). Returns the exit status for the host process. The host's
// clock is read, and stepped, through `host_clock` only; the first form
// uses the system's clock as the options ask (--query, --set-host-clock,
// --max-step).
int RunSession(const Options& options);
int RunSession(const Options& options, HostClock& host_clock);

// The host's UTC now, in nanoseconds since the Unix epoch.
std::int64_t HostUtcNs();

// Exit statuses of the host itself, apart from the program's own.
constexpr int kExitBadUsage = 64;   // a bad option or world file (EX_USAGE)
constexpr int kExitTimeLimit = 70;  // a --fast run reached its time limit (EX_SOFTWARE)
constexpr int kExitTraceError = 74; // writing the trace failed (EX_IOERR)
// A real line that cannot be had (busy, no such device, no server) or that
// cannot do what the program asks (a rate the device does not have).
constexpr int kExitLineUnavailable = 69;  // EX_UNAVAILABLE
// --set-host-clock without the right to set the clock.
constexpr int kExitNoPermission = 77;  // EX_NOPERM
// MODEMCLK.CFG's zone is not TZ's (--query, --set-host-clock): before the
// run, or at the setting, where the host's clock is then left alone.
constexpr int kExitZoneMismatch = 78;  // EX_CONFIG
// The host's clock was not stepped: its offset is over --max-step
// (kExitOverMaxStep, 75, in host_clock.h).
// A run stopped by SIGINT, SIGTERM or SIGHUP ends with 128 + the signal.

}  // namespace host
