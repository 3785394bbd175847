// The host's own clock, as one of a few small drivers: the system clock
// (read with clock_gettime, stepped with clock_adjtime), a null clock that
// is only ever read (--query), and whatever a test puts in their place.
// Nothing else in the program touches the host's clock.
//
// Sign convention: an offset is what the clock must be moved by to be
// right, target minus clock, in nanoseconds; a positive offset means the
// host's clock is behind.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct HostClock {
  const char* name;
  // UTC now, nanoseconds since the Unix epoch.
  std::int64_t (*now_ns)();
  // Whether this process may step the clock; false with a reason.
  bool (*may_step)(std::string& why);
  // Steps the clock by `offset_ns` at once; false with a reason.
  bool (*step)(std::int64_t offset_ns, std::string& why);
};

// The Linux clock: CLOCK_REALTIME, stepped with ADJ_SETOFFSET; stepping
// needs CAP_SYS_TIME.
const HostClock& SystemClock();
// The system clock read, never stepped.
const HostClock& ReadOnlyClock();

// Nanoseconds since the Unix epoch of a wall-clock reading in the host's
// time zone (TZ), as `local_ns` counts from 1970-01-01 00:00 on that
// wall clock (the scale of vpc::NanosFromDateTime). In a repeated hour
// the earlier reading is taken.
std::int64_t HostZoneToUtc(std::int64_t local_ns);

}  // namespace host
