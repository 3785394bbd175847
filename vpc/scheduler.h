// Virtual time and the event queue that every device and simulated peer
// shares. Time is in nanoseconds since the machine was switched on; it only
// moves forward, and only the machine moves it.
#pragma once

#include <algorithm>
#include <cstdint>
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

  // Schedules `callback` at `when` (not earlier than now). Events at the same
  // time run in the order they were scheduled.
  EventId At(Nanos when, Callback callback) {
    if (when < now_) when = now_;
    const EventId id = next_id_++;
    std::uint32_t slot;
    if (free_slots_.empty()) {
      slot = static_cast<std::uint32_t>(callbacks_.size());
      callbacks_.push_back(std::move(callback));
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
      callbacks_[slot] = std::move(callback);
    }
    queue_.push_back(Entry{when, id, slot});
    std::push_heap(queue_.begin(), queue_.end(), Later);
    return id;
  }
  EventId After(Nanos delay, Callback callback) { return At(now_ + delay, std::move(callback)); }

  // Cancels a scheduled event; unknown or already run ids are ignored.
  void Cancel(EventId id) {
    for (std::size_t i = 0; i < queue_.size(); ++i)
      if (queue_[i].id == id) {
        Release(queue_[i].slot);
        queue_[i] = queue_.back();
        queue_.pop_back();
        std::make_heap(queue_.begin(), queue_.end(), Later);
        return;
      }
  }

  std::optional<Nanos> NextEventTime() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().when;
  }

  // Moves time to `t` (never backwards), running every event due by then in
  // time order; each event sees Now() equal to its own time.
  void AdvanceTo(Nanos t) {
    if (!queue_.empty() && queue_.front().when <= t) RunDue(t);
    if (t > now_) now_ = t;
  }

  std::size_t Pending() const { return queue_.size(); }

 private:
  [[gnu::noinline]] void RunDue(Nanos t) {
    while (!queue_.empty() && queue_.front().when <= t) {
      std::pop_heap(queue_.begin(), queue_.end(), Later);
      const Entry e = queue_.back();
      queue_.pop_back();
      now_ = std::max(now_, e.when);
      Callback cb = std::move(callbacks_[e.slot]);
      Release(e.slot);
      cb();
    }
  }

  // The queue is a heap of small entries ordered by time, then by the order
  // of scheduling; the callbacks stay put in slots that are used again, so
  // scheduling and running an event moves no callback around and, once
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

  Nanos now_ = 0;
  EventId next_id_ = 1;
  std::vector<Entry> queue_;
  std::vector<Callback> callbacks_;
  std::vector<std::uint32_t> free_slots_;
};

}  // namespace vpc
