// The clocks of the virtual PC: the BIOS tick count and the DOS date and
// time, both read from one local clock that runs with machine time.
//
// The timer ticks 0x1800B0 times a day (about 18.2065 a second) at fixed
// moments of that clock, and the tick count is all DOS keeps of the time of
// day, as on a real PC: reading the time converts the count to hundredths,
// which therefore move in steps of about 5.5; setting the time converts the
// hundredths given to a count (rounding down) and leaves the timer's phase
// alone, so the next tick comes when it would have come anyway.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "vpc/machine.h"

namespace vpc {
namespace {

// Days from 1970-01-01 to 1980-01-01, the start of the DOS calendar.
constexpr std::int64_t kDays1980 = core::DaysFromCivil(platform::kDosFirstYear, 1, 1);
using u128 = unsigned __int128;

// The first nanosecond of the day's tick `tick` (at most a day's count):
// tick * kDay / kTicksPerDay rounded up, worked out as whole nanoseconds per
// tick and the remainder, so that it needs no 128-bit division.
constexpr std::uint64_t kWholeNanosPerTick = kDay / platform::kTicksPerDay;
constexpr std::uint64_t kNanosPerTickRemainder = kDay % platform::kTicksPerDay;
static_assert(kNanosPerTickRemainder * platform::kTicksPerDay < (std::uint64_t{1} << 63) / 2);
Nanos TickStart(std::uint64_t tick) {
  return static_cast<Nanos>(tick * kWholeNanosPerTick +
                            (tick * kNanosPerTickRemainder + platform::kTicksPerDay - 1) / platform::kTicksPerDay);
}

}  // namespace

void Machine::StartDosClock() {
  Nanos start_local;
  if (options_.dos_clock_start) {
    start_local = NanosFromDateTime(*options_.dos_clock_start) - kDays1980 * kDay;
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    start_local = NanosFromDateTime(DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                             local.tm_min, local.tm_sec, 0}) -
                  kDays1980 * kDay + ts.tv_nsec;
  }
  dos_base_ = start_local;
}

std::uint32_t Machine::BiosTickCount() {
  BeginCall();
  std::uint32_t ticks = Ticks();
  tick_read_ = tick_;
  NoteRead(Source::kTicks, 0, ticks);
  return ticks;
}

void Machine::FindTick() const {
  // The tick under way, and the machine times it began and ends at: the
  // count read stays this one until machine time leaves them or the clock
  // is set.
  const Nanos now = scheduler_.Now();
  const Nanos tod = TimeOfDay(DosClockNanos());
  const std::uint64_t tick = static_cast<std::uint64_t>((u128)tod * platform::kTicksPerDay / kDay);
  tick_ = TickUnderWay{now - (tod - TickStart(tick)), now + (TickStart(tick + 1) - tod), dos_base_,
                       static_cast<std::uint32_t>(tick)};
}

Nanos Machine::NextTickBoundary() const {
  Ticks();
  return tick_.until;
}

Nanos Machine::TickBoundaryAfter(std::uint32_t count) const {
  // The count moves on from the tick the program last read, not from the
  // one under way now: the call that passes the hint on costs time of its
  // own and may itself cross a boundary. A reading taken before the clock
  // was set says nothing about the count now.
  Ticks();
  const TickUnderWay& seen = tick_read_.from < tick_read_.until && tick_read_.base == dos_base_ ? tick_read_ : tick_;
  // A wait hints the same count from the same tick pass after pass.
  BoundaryAsked& last = boundary_asked_;
  if (last.from == seen.from && last.tick == seen.tick && last.count == count) return last.at;
  // Counting on past the day's last tick is the next day's.
  const std::uint64_t target = std::uint64_t{seen.tick} + count;
  const Nanos day_start = seen.from - TickStart(seen.tick);  // on the scale of machine time
  last = BoundaryAsked{seen.from, seen.tick, count,
                       day_start + static_cast<Nanos>(target / platform::kTicksPerDay) * kDay +
                           TickStart(target % platform::kTicksPerDay)};
  return last.at;
}

Nanos Machine::DosClockWallNanos() const { return DosClockNanos() + kDays1980 * kDay; }

DateTime Machine::DosClock() const { return DateTimeFromNanos(DosClockWallNanos()); }

platform::DosDate Machine::GetDosDate() {
  BeginCall();
  DateTime t = DosClock();
  platform::DosDate d;
  d.year = static_cast<std::uint16_t>(t.year);
  d.month = static_cast<std::uint8_t>(t.month);
  d.day = static_cast<std::uint8_t>(t.day);
  // 1 January 1970 was a Thursday (4).
  std::int64_t days = core::DaysFromCivil(t.year, t.month, t.day);
  d.weekday = static_cast<std::uint8_t>(((days % 7) + 7 + 4) % 7);
  NoteRead(Source::kDosTime, 1, static_cast<std::uint32_t>(t.year * 10000 + t.month * 100 + t.day));
  return d;
}

platform::DosTime Machine::GetDosTime() {
  BeginCall();
  const std::uint32_t tick = Ticks();
  tick_read_ = tick_;
  if (tick != dos_time_tick_) {
    const std::int64_t hundredths = static_cast<std::int64_t>(tick) * platform::kHundredthsPerDay / platform::kTicksPerDay;
    platform::DosTime& r = dos_time_;
    r.hour = static_cast<std::uint8_t>(hundredths / 360000);
    r.minute = static_cast<std::uint8_t>(hundredths / 6000 % 60);
    r.second = static_cast<std::uint8_t>(hundredths / 100 % 60);
    r.hundredths = static_cast<std::uint8_t>(hundredths % 100);
    dos_time_hundredths_ = static_cast<std::uint32_t>(hundredths);
    dos_time_tick_ = tick;
  }
  NoteRead(Source::kDosTime, 0, dos_time_hundredths_);
  return dos_time_;
}

bool Machine::SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  BeginCall();
  Activity();
  bool ok = year >= platform::kDosFirstYear && year <= platform::kDosLastYear && month >= 1 && month <= 12 && day >= 1 &&
            day <= core::DaysInMonth(year, month);
  if (ok) {
    Nanos local = DosClockNanos();
    Nanos tod = TimeOfDay(local);
    Nanos new_local = (core::DaysFromCivil(year, month, day) - kDays1980) * kDay + tod;
    dos_base_ = new_local - scheduler_.Now();
  }
  if (trace_.enabled()) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    trace_.Event(Now(), "dos_date_set").Str("value", text).Bool("ok", ok);
  }
  if (ok && on_dos_clock_set) on_dos_clock_set(true);
  return ok;
}

bool Machine::SetDosTime(const platform::DosTime& time, std::int32_t behind_utc_s) {
  BeginCall();
  Activity();
  bool ok = time.hour <= 23 && time.minute <= 59 && time.second <= 59 && time.hundredths <= 99;
  if (ok) {
    const Nanos local = DosClockNanos();
    const Nanos tod = TimeOfDay(local);
    const Nanos day_start = local - tod;
    // How far the timer is into its current tick stays as it is.
    const std::uint64_t tick = static_cast<std::uint64_t>((u128)tod * platform::kTicksPerDay / kDay);
    const Nanos phase = tod - TickStart(tick);
    const std::int64_t hundredths = platform::HundredthsSinceMidnight(time);
    const std::uint64_t count = static_cast<std::uint64_t>(hundredths) * platform::kTicksPerDay / platform::kHundredthsPerDay;
    const Nanos new_tod = std::min(TickStart(count) + phase, TickStart(count + 1) - 1);
    dos_base_ = day_start + new_tod - scheduler_.Now();
    time_set_rounding_ = new_tod - hundredths * kHundredth;
    time_set_behind_utc_s_ = behind_utc_s;
  }
  if (trace_.enabled()) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", time.hour, time.minute, time.second, time.hundredths);
    trace_.Event(Now(), "dos_time_set").Str("value", text).Bool("ok", ok);
  }
  if (ok && on_dos_clock_set) on_dos_clock_set(false);
  return ok;
}

}  // namespace vpc
