// Core-wide helpers: the one project assert and checked narrowing.
//
// Everything here compiles freestanding (16-bit real mode included), so the
// core may use it anywhere.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace platform {
// Ends the program on a broken internal invariant (a programmer error, never
// a user error). Never returns.
[[noreturn]] void AssertFailed(const char* file, int line);
}  // namespace platform

#define CORE_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::platform::AssertFailed(__FILE__, __LINE__))

namespace core {

// True when `value` fits in To without change.
template <typename To, typename From>
constexpr bool Fits(From value) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  if constexpr (std::is_signed_v<From> == std::is_signed_v<To>) {
    return value >= static_cast<From>(std::numeric_limits<To>::min()) &&
           (sizeof(From) <= sizeof(To) || value <= static_cast<From>(std::numeric_limits<To>::max()));
  } else if constexpr (std::is_signed_v<From>) {
    if (value < 0) return false;
    using U = std::make_unsigned_t<From>;
    return static_cast<U>(value) <= std::numeric_limits<To>::max();
  } else {
    return value <= static_cast<std::make_unsigned_t<To>>(std::numeric_limits<To>::max());
  }
}

// Narrowing that asserts instead of wrapping.
template <typename To, typename From>
constexpr To Narrow(From value) {
  CORE_ASSERT(Fits<To>(value));
  return static_cast<To>(value);
}

}  // namespace core
