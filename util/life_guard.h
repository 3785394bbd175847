// Scheduled callbacks that cannot outlive their owner.
//
// The world's parts and the real lines put callbacks capturing `this` on
// the machine's event queue. Whichever of the two is destroyed first,
// nothing may dangle: a callback wrapped here does nothing once its owner is
// gone, and an owner never has to reach into a queue that may already be
// gone.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace util {

class LifeGuard {
 public:
  LifeGuard() = default;
  // A copy is a new owner with a life of its own.
  LifeGuard(const LifeGuard&) : LifeGuard() {}
  LifeGuard& operator=(const LifeGuard&) { return *this; }

  template <class F>
  std::function<void()> Wrap(F f) const {
    return [alive = std::weak_ptr<const bool>(alive_), f = std::move(f)]() mutable {
      if (!alive.expired()) f();
    };
  }

 private:
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace util
