// How machine time moves (see machine.h): in virtual pacing every platform
// call costs a little virtual time and a program found polling something
// that does not change is let jump to the next moment anything can; in real
// pacing machine time follows the host's monotonic clock and an idle poll
// sleeps.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "vpc/machine.h"

namespace vpc {
namespace {

// Reads that return what they returned last time, with nothing happening in
// between, before the machine counts the program as idle.
constexpr int kSpinThreshold = 3;
// The longest an idle machine in real pacing sleeps at a time. Only what it
// sleeps until, a line's bytes or a host signal can end a sleep (a signal
// is let in only inside the sleep, so none is missed): this bounds a sleep
// only as a safeguard.
constexpr Nanos kRealSleepMax = 5 * kSecond;
// While events are already due (the program catching up with machine time
// behind the host's clock) the lines outside the machine are looked at
// without sleeping, at most this often on the host's clock: bytes that
// come meanwhile are read this much late at most.
constexpr Nanos kRealBusyLookGap = 200 * kMicrosecond;
// The longest characters a line outside the machine has delivered wait for
// the program after the last wake-up (it takes them together once they
// have all reached the UART): machine time stays this close to the host's
// clock, well within kRealMaxLag below.
constexpr Nanos kRealArrivalsWaitMax = 250 * kMillisecond;
constexpr Nanos kNever = INT64_MAX;
// How far machine time may fall behind the host's clock in real pacing
// while the program is busy (a late wake-up, the host running others):
// only a host that has not run this process for this long is caught up
// with before the program next sleeps.
constexpr Nanos kRealMaxLag = kSecond;

std::int64_t HostMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace

void Machine::StartRealTime() {
  real_origin_ns_ = HostMonotonicNs();
  // Real pacing sleeps until the next event; the kernel's default timer
  // slack (50 us) would make every such wake-up late by that much.
  if (options_.pacing == Pacing::kReal) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

Nanos Machine::HostNow() const { return HostMonotonicNs() - real_origin_ns_; }

Nanos Machine::HostLag() const {
  return options_.pacing == Pacing::kReal ? std::max<Nanos>(HostNow() - scheduler_.Now(), 0) : 0;
}

void Machine::SyncRealTime() {
  // Machine time follows the host's clock and never runs ahead of it. It
  // falls behind when a wake-up comes late (see WaitUntil): the program
  // then runs at the PC's own pace, a call costing call_cost, so the
  // host's lateness does not delay what it does after the event it woke
  // for (reading the marker and setting the clock); its next sleep makes
  // the difference up. Behind by more than kRealMaxLag, the host has not
  // run this process for a while: catch up, but not while interrupts are
  // held (see CatchUpTo).
  //
  // A line outside the machine is the exception: what the program does to
  // it happens there on the host's clock, so after a change to its control
  // lines the program's next wait must be measured from the host's clock
  // too, or a second with DTR dropped would be a second less the lag on
  // the cable. Machine time catches up at the first call that can take
  // interrupts (the change itself is made with them off).
  const Nanos host = HostNow();
  const bool held = board_.delivering() || !board_.interrupt_flag();
  const bool catch_up = !held && (meet_host_clock_ || host - scheduler_.Now() > kRealMaxLag);
  if (catch_up) meet_host_clock_ = false;
  CatchUpTo(catch_up ? host : std::min(host, scheduler_.Now() + options_.call_cost), /*spinning=*/false);
}

void Machine::NoteOutsideLineChange(int com) {
  if (options_.pacing != Pacing::kReal) return;
  LineBackend* backend = board_.uart(com).backend();
  if (backend && backend->HostFd() >= 0) meet_host_clock_ = true;
}

void Machine::CatchUpTo(Nanos t, bool spinning) {
  // A handler that waits for the transmitter sees it empty in time, as on
  // the PC (its spin lets time on, below). Interrupts are not delivered to
  // it meanwhile (the board holds them until it has returned).
  // The host may not have run this process for a while. The PC's processor
  // would have been running all along, so catch up event by event and let
  // each take its interrupt before the next: otherwise characters that
  // arrived back to back while the host was busy would overrun each other.
  // While no interrupt can be taken (a handler is running, or the program
  // has them off) the code runs in no time, as it takes microseconds on a
  // PC: nothing due happens between a handler's read of the line status and
  // its read of the character, however long the host kept this process
  // away. Only code that spins there (waiting for the transmitter with
  // interrupts off, say) lets time on, one event at a time.
  const bool held = board_.delivering() || !board_.interrupt_flag();
  while (auto next = scheduler_.NextEventTime()) {
    if (*next > t) break;
    if (held && !spinning) return;
    scheduler_.AdvanceTo(*next);
    board_.DeliverInterrupts();
    if (held) return;
  }
  if (t > scheduler_.Now()) scheduler_.AdvanceTo(t);
}

void Machine::NoteRead(Source source, std::uint32_t key, std::uint32_t value) {
  const std::uint32_t place = (static_cast<std::uint32_t>(source) << 24) | (key & 0xFFFFFF);
  // A place is in the table at most once. Where it was put is remembered
  // by a hash of the place (a hint, checked against the table), so a wait
  // loop that reads the same few places over and over finds each at once.
  std::uint8_t& hint = place_slot_hint_[PlaceHash(place)];
  int slot = hint;
  if (read_place_[slot] != place) {
    slot = 0;
    while (slot < kPlacesWatched && read_place_[slot] != place) ++slot;
  }
  // A read is "unchanged" when its place gave the same value last time and
  // nothing happened anywhere since the read before it.
  const std::uint64_t seen = activity_ + flag_changes_;
  const bool unchanged = slot < kPlacesWatched && read_value_[slot] == value && last_activity_seen_ == seen;
  if (slot == kPlacesWatched) {
    slot = next_place_slot_;
    next_place_slot_ = (next_place_slot_ + 1) % kPlacesWatched;
    read_place_[slot] = place;
  }
  hint = static_cast<std::uint8_t>(slot);
  read_value_[slot] = value;
  last_activity_seen_ = seen;
  if (source == Source::kDosTime || source == Source::kTicks) polled_clock_ = true;
  if (!unchanged) {
    unchanged_reads_ = 0;
    return;
  }
  if (++unchanged_reads_ >= kSpinThreshold) Idle();
}

void Machine::Idle() {
  // The DOS date and time are the tick count converted: both change only
  // when it does.
  const Nanos clock_target = polled_clock_ ? NextTickBoundary() : kNever;
  polled_clock_ = false;
  unchanged_reads_ = 0;
  WaitUntil(clock_target);
}

void Machine::IdleHint(std::uint32_t ticks) {
  BeginCall();
  if (!options_.idle_hints) return;
  // The wait looked at everything it polls since its previous hint. Only
  // if nothing happened since that hint is what it saw still true now: an
  // interrupt or a device change in between sends it to look again.
  unchanged_reads_ = 0;
  if (activity_ != activity_at_hint_) {
    activity_at_hint_ = activity_;
    return;
  }
  Nanos clock_target = kNever;
  if (ticks == 0) {
    // No promise about the clocks: they change at their own boundaries.
    if (polled_clock_) clock_target = NextTickBoundary();
  } else if (ticks != platform::kNoTickLimit) {
    clock_target = TickBoundaryAfter(ticks);
  }
  polled_clock_ = false;
  WaitUntil(clock_target);
}

void Machine::WaitUntil(Nanos clock_target) {
  Nanos target = clock_target;
  if (auto next = scheduler_.NextEventTime()) target = std::min(target, *next);
  if (options_.pacing == Pacing::kReal) {
    // Sleep until the next thing the program could notice, or until a line
    // that lives outside the machine has something to read.
    pollfd fds[4];
    LineBackend* fd_owners[4];
    int fd_coms[4];
    nfds_t count = 0;
    for (int com = 1; com <= 4; ++com) {
      LineBackend* backend = board_.uart(com).backend();
      if (backend && backend->HostFd() >= 0) {
        fds[count] = pollfd{backend->HostFd(), POLLIN, 0};
        fd_coms[count] = com;
        fd_owners[count++] = backend;
      }
    }
    // Machine time may be behind the host's clock by a lateness taken in
    // (below); the sleep ends on the host's clock. Nothing but what is
    // scheduled, and the clocks, can change what the program sees, so
    // there is no wake-up before the target. A line's descriptor in the
    // poll ends the sleep at once when bytes come, and so does a signal.
    //
    // Everything the program can see is scheduled in machine time, so what
    // happens at the target may as well be taken later on the host's
    // clock: the events due meanwhile are then taken one by one, each at
    // its own machine time with the program running at the PC's pace
    // between them (no sleep while the next target has passed on the
    // host's clock), and the program sees exactly what it would have seen
    // woken for each. So a target sooner than the wake spacing after the
    // last wake-up is slept to that spacing: a line at full rate costs a
    // wake-up per spacing, not per character.
    //
    // Characters a line outside the machine has delivered are read the
    // moment they come, and that moment is kept (see host/line_tap.h);
    // they then wait in the queue toward the UART, each to arrive a
    // character time after the one before, and nothing else comes of them
    // meanwhile. So the program takes them at one wake-up once the last
    // has arrived (a reply, a time-code line, the marker's line end),
    // or sooner for anything else due first, and no later than the
    // longest a host line's characters are left waiting.
    const Nanos host = HostNow();
    const Nanos spacing = count > 0 ? options_.real_line_wake_spacing : options_.real_wake_spacing;
    Nanos wake_at = target;
    if (target != kNever && target > host) {
      Scheduler::EventId arrival_events[2 * 4];
      std::size_t arrival_count = 0;
      Nanos arrivals_end = kNever;
      for (nfds_t i = 0; i < count; ++i) {
        if (auto a = board_.uart(fd_coms[i]).ArrivalsUnderWay()) {
          arrivals_end = arrivals_end == kNever ? a->last_at : std::max(arrivals_end, a->last_at);
          for (Scheduler::EventId id : a->events) arrival_events[arrival_count++] = id;
        }
      }
      Nanos other = clock_target;
      if (arrivals_end != kNever) {
        if (auto next = scheduler_.NextEventTimeApartFrom(arrival_events, arrival_count))
          other = std::min(other, *next);
      } else {
        other = target;
      }
      if (other != kNever && spacing > 0) other = std::max(other, last_wake_ + spacing);
      wake_at = other;
      if (arrivals_end != kNever) wake_at = std::min({wake_at, arrivals_end, last_wake_ + kRealArrivalsWaitMax});
      wake_at = std::max(wake_at, target);
    }
    const Nanos wait = wake_at == kNever ? kRealSleepMax : std::min(wake_at - host, kRealSleepMax);
    if (wait > 0) {
      // A stop signal that lands after the program's last look at it and
      // before the sleep must still end the sleep: signals are held from
      // here and let in by ppoll, atomically with going to sleep.
      sigset_t all, before;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &before);
      timespec ts{wait / kSecond, static_cast<long>(wait % kSecond)};
      if (running_ && interrupt_signal_ != 0) count = 0;  // stopping: no sleep, nothing read
      else if (ppoll(fds, count, &ts, &before) <= 0)
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      last_wake_ = last_look_ = HostNow();
    } else if (count > 0 && host - last_look_ >= kRealBusyLookGap) {
      // Something is already due: a look at the lines without sleeping, so
      // a busy machine still hears them.
      timespec zero{0, 0};
      if (ppoll(fds, count, &zero, nullptr) <= 0)
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
      last_look_ = host;
    } else {
      count = 0;  // not looked at: nothing to read
    }
    // A host wakes a sleeper late (timer slack, other processes). The PC
    // would have seen the event at its time, so the program does: machine
    // time goes to the target and stays behind the host's clock until the
    // next sleep makes it up (see SyncRealTime). Otherwise every wake-up's
    // lateness would delay the program, and with it the moment the clock
    // is set after the marker.
    const Nanos woke = HostNow();
    CatchUpTo(target != kNever && woke >= target ? target : woke, /*spinning=*/true);
    CheckInterrupt();
    for (nfds_t i = 0; i < count; ++i)
      if (fds[i].revents != 0) fd_owners[i]->HostFdReady();
    return;
  }
  if (target == kNever) {
    // Nothing scheduled and no clock being watched: the program waits for
    // something that can never happen. Let time run out.
    if (running_ && options_.time_limit) target = *options_.time_limit + 1;
    else target = scheduler_.Now() + kSecond;
  }
  if (target > scheduler_.Now()) scheduler_.AdvanceTo(target);
  if (running_ && options_.time_limit && scheduler_.Now() > *options_.time_limit) throw TimeLimitReached{};
}

}  // namespace vpc
