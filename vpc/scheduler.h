// Virtual time and the event queue that every device and simulated peer
// shares. Time is in nanoseconds since the machine was switched on; it only
// moves forward, and only the machine moves it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vpc {

using Nanos = std::int64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;

class Scheduler {
 public:
  using Callback = std::function<void()>;
  using EventId = std::uint64_t;

  Nanos Now() const { return now_; }

  // Schedules `callback` (anything callable with no arguments) at `when`
  // (not earlier than now). Events at the same time run in the order they
  // were scheduled.
  template <class F>
  EventId At(Nanos when, F&& callback) {
    if (when < now_) when = now_;
    const EventId id = next_id_++;
    std::uint32_t slot;
    if (free_slots_.empty()) {
      slot = static_cast<std::uint32_t>(callbacks_.size());
      callbacks_.emplace_back(std::forward<F>(callback));
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
      callbacks_[slot] = std::forward<F>(callback);
    }
    // The queue is kept sorted latest first, so that the next event is
    // taken from the end; it holds a few events at a time.
    std::size_t at = queue_.size();
    queue_.push_back(Entry{when, id, slot});
    while (at > 0 && Later(Entry{when, id, slot}, queue_[at - 1])) {
      queue_[at] = queue_[at - 1];
      --at;
    }
    queue_[at] = Entry{when, id, slot};
    NoteNextDue();
    return id;
  }
  template <class F>
  EventId After(Nanos delay, F&& callback) {
    return At(now_ + delay, std::forward<F>(callback));
  }

  // Cancels a scheduled event; unknown or already run ids are ignored.
  void Cancel(EventId id) {
    for (std::size_t i = queue_.size(); i-- > 0;)
      if (queue_[i].id == id) {
        Release(queue_[i].slot);
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        NoteNextDue();
        return;
      }
  }

  std::optional<Nanos> NextEventTime() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.back().when;
  }

  // The time of the earliest event other than the `count` given (ids of
  // events no longer scheduled, or 0, are ignored).
  std::optional<Nanos> NextEventTimeApartFrom(const EventId* ids, std::size_t count) const {
    // The queue is sorted latest first: the first entry from its end that
    // is not left out is the earliest.
    for (std::size_t at = queue_.size(); at-- > 0;) {
      if (std::find(ids, ids + count, queue_[at].id) == ids + count) return queue_[at].when;
    }
    return std::nullopt;
  }

  // Moves time to `t` (never backwards), running every event due by then in
  // time order; each event sees Now() equal to its own time.
  void AdvanceTo(Nanos t) {
    if (next_due_ <= t) RunDue(t);
    if (t > now_) now_ = t;
  }

  std::size_t Pending() const { return queue_.size(); }

 private:
  [[gnu::noinline]] void RunDue(Nanos t) {
    while (!queue_.empty() && queue_.back().when <= t) {
      const Entry e = queue_.back();
      queue_.pop_back();
      NoteNextDue();
      now_ = std::max(now_, e.when);
      // The callback runs where it lies (the slots do not move, see
      // callbacks_); its slot is free again once it has returned.
      struct Done {
        Scheduler* s;
        std::uint32_t slot;
        ~Done() { s->Release(slot); }
      } done{this, e.slot};
      callbacks_[e.slot]();
    }
  }

  // Events are small entries in a vector sorted by time, then by the order
  // of scheduling, latest first; the callbacks stay put in slots that are
  // used again (a deque: slots added while a callback runs move no other),
  // so scheduling and running an event moves no callback around and, once
  // the slots are there, allocates nothing.
  struct Entry {
    Nanos when;
    EventId id;
    std::uint32_t slot;
  };
  static bool Later(const Entry& a, const Entry& b) { return a.when != b.when ? a.when > b.when : a.id > b.id; }
  void Release(std::uint32_t slot) {
    callbacks_[slot] = nullptr;
    free_slots_.push_back(slot);
  }

  void NoteNextDue() { next_due_ = queue_.empty() ? INT64_MAX : queue_.back().when; }

  Nanos now_ = 0;
  // When the next event is due (the queue's last entry), or never.
  Nanos next_due_ = INT64_MAX;
  EventId next_id_ = 1;
  std::vector<Entry> queue_;
  std::deque<Callback> callbacks_;
  std::vector<std::uint32_t> free_slots_;
};

}  // namespace vpc
