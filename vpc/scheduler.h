// Virtual time and the event queue that every device and simulated peer
// shares. Time is in nanoseconds since the machine was switched on; it only
// moves forward, and only the machine moves it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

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
    EventId id = next_id_++;
    queue_.emplace(Key{when, id}, std::move(callback));
    return id;
  }
  EventId After(Nanos delay, Callback callback) { return At(now_ + delay, std::move(callback)); }

  // Cancels a scheduled event; unknown or already run ids are ignored.
  void Cancel(EventId id) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->first.second == id) {
        queue_.erase(it);
        return;
      }
  }

  std::optional<Nanos> NextEventTime() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
  }

  // Moves time to `t` (never backwards), running every event due by then in
  // time order; each event sees Now() equal to its own time.
  void AdvanceTo(Nanos t) {
    while (!queue_.empty() && queue_.begin()->first.first <= t) {
      auto it = queue_.begin();
      now_ = std::max(now_, it->first.first);
      Callback cb = std::move(it->second);
      queue_.erase(it);
      cb();
    }
    if (t > now_) now_ = t;
  }

  std::size_t Pending() const { return queue_.size(); }

 private:
  using Key = std::pair<Nanos, EventId>;
  Nanos now_ = 0;
  EventId next_id_ = 1;
  std::map<Key, Callback> queue_;
};

}  // namespace vpc
