// Byte texts of the core: a fixed capacity, a length, any byte 0-255 and no
// terminator. Nothing here allocates. Appending to a full text fails and says
// so; callers decide what an over-long text means for them (it is never cut
// without the caller knowing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// A read-only view of bytes owned elsewhere.
struct TextView {
  const std::uint8_t* bytes = nullptr;
  std::uint16_t length = 0;
};

// View of a string literal (without its terminator).
inline TextView Literal(const char* text) {
  std::uint16_t n = 0;
  while (text[n] != 0) ++n;
  return TextView{reinterpret_cast<const std::uint8_t*>(text), n};
}

inline bool Equal(TextView a, TextView b) {
  if (a.length != b.length) return false;
  for (std::uint16_t i = 0; i < a.length; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}

// True when `needle` occurs anywhere in `hay` (exact byte comparison).
inline bool Contains(TextView hay, TextView needle) {
  if (needle.length > hay.length) return false;
  for (std::uint16_t start = 0; start + needle.length <= hay.length; ++start) {
    std::uint16_t i = 0;
    while (i < needle.length && hay.bytes[start + i] == needle.bytes[i]) ++i;
    if (i == needle.length) return true;
  }
  return false;
}

// Only the bytes a-z change case; every other byte stays as it is.
inline std::uint8_t UpperByte(std::uint8_t b) {
  return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 32) : b;
}

template <std::uint16_t Capacity>
struct Text {
  static_assert(Capacity > 0);
  static constexpr std::uint16_t capacity = Capacity;

  std::uint8_t bytes[Capacity] = {};
  std::uint16_t length = 0;

  void Clear() { length = 0; }
  bool Full() const { return length == Capacity; }

  // Appends one byte; false (and nothing changed) when the text is full.
  bool Append(std::uint8_t b) {
    if (length == Capacity) return false;
    bytes[length++] = b;
    return true;
  }
  // Appends all of `v`, or nothing and false when it does not fit.
  bool Append(TextView v) {
    if (v.length > Capacity - length) return false;
    for (std::uint16_t i = 0; i < v.length; ++i) bytes[length++] = v.bytes[i];
    return true;
  }
  bool Append(const char* literal) { return Append(Literal(literal)); }

  TextView View() const { return TextView{bytes, length}; }
  operator TextView() const { return View(); }
  std::uint8_t operator[](std::uint16_t i) const { return bytes[i]; }
};

}  // namespace core
