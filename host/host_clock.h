// The host's own clock and what a run does with it. Nothing else in the
// program touches the host's clock.
//
// Two layers. A ClockDriver is the clock itself: read it, ask whether this
// process may step it, step it. The system's (CLOCK_REALTIME) is the one the
// program uses; a test puts a stand-in of its own in its place, so that no
// test ever steps this machine's clock. A HostClock is what the run does
// with that clock, one implementation per choice on the command line:
// leave it alone, only read it (--query), step it (--set-host-clock). The
// run itself asks the HostClock and never looks at which one it has.
//
// Sign convention: an offset is what the clock must be moved by to be
// right, target minus clock, in nanoseconds; a positive offset means the
// host's clock is behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace host {

struct ClockDriver {
  const char* name;
  // UTC now, nanoseconds since the Unix epoch.
  std::int64_t (*now_ns)();
  // Whether this process may step the clock; false with a reason.
  bool (*may_step)(std::string& why);
  // Steps the clock by `offset_ns` at once; false with a reason.
  bool (*step)(std::int64_t offset_ns, std::string& why);
  // Whether this is the machine's own clock, the one the program's users
  // keep their time by. Only a time that came over a real line may step it;
  // a stand-in may be stepped from the simulated world, so that tests reach
  // the step in virtual time.
  bool machines_own;
};

// The Linux clock: CLOCK_REALTIME, stepped with ADJ_SETOFFSET; stepping
// needs CAP_SYS_TIME.
const ClockDriver& SystemClockDriver();

// What became of the host's clock once the program had set the PC's.
struct ClockOutcome {
  // The summary's host-clock= word: "query", "stepped", "step-failed",
  // "over-max".
  const char* word;
  // The host's exit status instead of the program's, or 0 to keep it.
  int status = 0;
  // Why, when the clock was not stepped as asked; empty otherwise.
  std::string why;
};

// --max-step: an offset larger than this (either way) is not stepped.
constexpr int kExitOverMaxStep = 75;  // EX_TEMPFAIL
// The system refused the step: the host's clock is still wrong.
constexpr int kExitStepFailed = 71;  // EX_OSERR

class HostClock {
 public:
  virtual ~HostClock() = default;

  // UTC now on the host's clock, nanoseconds since the Unix epoch.
  std::int64_t NowNs() const { return driver_.now_ns(); }

  // Whether the run measures the host's clock against the time the program
  // sets (and says so in its summary and log).
  virtual bool Measured() const = 0;
  // The summary's host-clock= word while the program has not set its clock:
  // "-" (nothing is said about the host's clock), "query", "not-set".
  virtual const char* Untouched() const = 0;
  // Whether this run could step the machine's own clock: then only a time
  // that came over a real line may be used.
  virtual bool StepsMachinesClock() const { return false; }
  // Checked before anything runs: whether this process may do what the run
  // asks of the clock; false with a reason.
  virtual bool Ready(std::string& why) const {
    (void)why;
    return true;
  }
  // Once the program has set the PC's clock, and the offset is known to be
  // in the program's own zone: does with the clock what the run asks.
  virtual ClockOutcome Correct(std::int64_t offset_ns) = 0;

 protected:
  explicit HostClock(const ClockDriver& driver) : driver_(driver) {}
  const ClockDriver& driver_;
};

// What the command line asks of the host's clock.
enum class HostClockMode { kLeave, kQuery, kSet };

// The HostClock for `mode` over `driver`. `max_step_ns` bounds a step
// (--max-step); none means any offset is stepped.
std::unique_ptr<HostClock> MakeHostClock(HostClockMode mode, const ClockDriver& driver = SystemClockDriver(),
                                         std::optional<std::int64_t> max_step_ns = std::nullopt);

}  // namespace host
