#include "host/host_clock.h"

#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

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
  if (data[CAP_SYS_TIME / 32].effective & (1u << (CAP_SYS_TIME % 32))) return true;
  why = "this process may not set the host's clock (it lacks CAP_SYS_TIME; run as root or grant it with "
        "setcap cap_sys_time+ep)";
  return false;
}

bool StepRealtime(std::int64_t offset_ns, std::string& why) {
  timex tx{};
  tx.modes = ADJ_SETOFFSET | ADJ_NANO;
  std::int64_t sec = offset_ns / kSecondNs, nsec = offset_ns % kSecondNs;
  if (nsec < 0) {
    nsec += kSecondNs;
    --sec;
  }
  tx.time.tv_sec = static_cast<time_t>(sec);
  tx.time.tv_usec = static_cast<suseconds_t>(nsec);  // nanoseconds under ADJ_NANO
  if (::clock_adjtime(CLOCK_REALTIME, &tx) < 0) {
    why = std::string("cannot step the host's clock: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool NeverStep(std::string& why) {
  why = "this clock is only read";
  return false;
}
bool RefuseStep(std::int64_t, std::string& why) { return NeverStep(why); }

const HostClock kSystem{"system", RealtimeNs, HasSysTime, StepRealtime};
const HostClock kReadOnly{"read-only", RealtimeNs, NeverStep, RefuseStep};

}  // namespace

const HostClock& SystemClock() { return kSystem; }
const HostClock& ReadOnlyClock() { return kReadOnly; }

std::int64_t HostZoneToUtc(std::int64_t local_ns) {
  std::int64_t secs = local_ns / kSecondNs, frac = local_ns % kSecondNs;
  if (frac < 0) {
    frac += kSecondNs;
    --secs;
  }
  // Broken down as UTC only to take the fields apart; mktime reads them as
  // local time in the host's zone.
  time_t t = static_cast<time_t>(secs);
  tm fields{};
  gmtime_r(&t, &fields);
  fields.tm_isdst = -1;
  const time_t utc = mktime(&fields);
  return static_cast<std::int64_t>(utc) * kSecondNs + frac;
}

}  // namespace host
