/*
 * Reads the Linux real-time clock, checks the right to step it and steps it, and builds the object
 * through which a run uses a clock. The three system functions are bound into one driver table,
 * and the clock classes reach the clock solely through the driver they are given, so another table
 * can replace the system's. A run asks Ready before it relies on a step, then passes the measured
 * offset to Correct, which answers with a word, an exit status and a reason.
 */
#include "host/host_clock.h"

#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "host/run_report.h"

namespace host {
namespace {

constexpr std::int64_t kSecondNs = 1000000000LL;

std::int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

bool HasSysTime(std::string& why) {
  __user_cap_header_struct header{};
  __user_cap_data_struct data[2]{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  if (::syscall(SYS_capget, &header, data) != 0) {
    why = std::string("cannot read this process's rights: ") + std::strerror(errno);
    return false;
  }
  // The capability sets span two 32-bit words, so the number is split into a word index and a bit:
  // 25 gives word 0, bit 25.
  if (data[CAP_SYS_TIME / 32].effective & (1u << (CAP_SYS_TIME % 32))) return true;
  why = "this process may not set the host's clock (it lacks CAP_SYS_TIME; run as root or grant it with "
        "setcap cap_sys_time+ep)";
  return false;
}

// The kernel adds the offset to the running clock itself, so no time is lost between a read and a
// set.
bool StepRealtime(std::int64_t offset_ns, std::string& why) {
  timex tx{};
  tx.modes = ADJ_SETOFFSET | ADJ_NANO;
  std::int64_t sec = offset_ns / kSecondNs, nsec = offset_ns % kSecondNs;
  // Division truncates toward zero, but the kernel wants a fraction from 0 up to one second. For
  // -1.5 s, -1 and -500000000 become -2 and 500000000.
  if (nsec < 0) {
    nsec += kSecondNs;
    --sec;
  }
  tx.time.tv_sec = static_cast<time_t>(sec);
  tx.time.tv_usec = static_cast<suseconds_t>(nsec);  // nanoseconds under ADJ_NANO
  // Success returns the clock's state, which may be above zero, so only a negative result is a
  // failure.
  if (::clock_adjtime(CLOCK_REALTIME, &tx) < 0) {
    why = std::string("cannot step the host's clock: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The two clocks that never step: "leave it" does not read the host's clock
// either ("-" in the report), "only read it" measures the offset the program
// would have corrected ("query").
class UntouchedClock final : public HostClock {
 public:
  // Keeps the pointer, not a copy, so the word must outlive this object; the factory passes
  // literals.
  UntouchedClock(const ClockDriver& driver, bool measured, const char* outcome)
      : HostClock(driver), measured_(measured), outcome_(outcome) {}
  bool Measured() const override { return measured_; }
  const char* Untouched() const override { return outcome_; }
  ClockOutcome Correct(std::int64_t) override { return {outcome_}; }

 private:
  bool measured_;
  const char* outcome_;
};

class StepClock final : public HostClock {
 public:
  StepClock(const ClockDriver& driver, std::optional<std::int64_t> max_step_ns)
      : HostClock(driver), max_step_ns_(max_step_ns) {}
  bool Measured() const override { return true; }
  const char* Untouched() const override { return "not-set"; }
  bool StepsMachinesClock() const override { return driver_.machines_own; }
  bool Ready(std::string& why) const override { return driver_.may_step(why); }
  ClockOutcome Correct(std::int64_t offset_ns) override {
    const std::int64_t size_ns = offset_ns < 0 ? -offset_ns : offset_ns;
    // Tested before the driver is called, so a refused offset leaves the clock alone. An offset
    // equal to the limit is still stepped.
    if (max_step_ns_ && size_ns > *max_step_ns_) {
      return {"over-max", kExitOverMaxStep,
              "the host's clock was not stepped: its offset, " + SignedSeconds(offset_ns) +
                  " s, is larger than --max-step=" + SignedSeconds(*max_step_ns_).substr(1)};
    }
    std::string why;
    if (!driver_.step(offset_ns, why)) return {"step-failed", kExitStepFailed, why};
    return {"stepped"};
  }

 private:
  std::optional<std::int64_t> max_step_ns_;
};

const ClockDriver kSystem{"system", RealtimeNs, HasSysTime, StepRealtime, true};

}  // namespace

const ClockDriver& SystemClockDriver() { return kSystem; }

std::unique_ptr<HostClock> MakeHostClock(HostClockMode mode, const ClockDriver& driver,
                                         std::optional<std::int64_t> max_step_ns) {
  switch (mode) {
    case HostClockMode::kQuery: return std::make_unique<UntouchedClock>(driver, true, "query");
    case HostClockMode::kSet: return std::make_unique<StepClock>(driver, max_step_ns);
    case HostClockMode::kLeave: break;
  }
  return std::make_unique<UntouchedClock>(driver, false, "-");
}

}  // namespace host
