// What the compiler expects of a run-time library, for MODEMCLK.COM: the
// block memory operations it may call for copies and clears of records, and
// the 64-bit division helpers the 32-bit code model needs. Nothing of the
// host's libraries is linked into the DOS program.
#include <cstddef>
#include <cstdint>

extern "C" {

// The copies and fills are single string instructions. Written as loops,
// the compiler might recognise them and turn them into calls to themselves.
void* memcpy(void* dest, const void* src, std::size_t n) {
  void* d = dest;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, std::size_t n) {
  if (dest <= src || static_cast<const char*>(src) + n <= static_cast<char*>(dest))
    return memcpy(dest, src, n);
  // Overlapping with the destination above: copy backwards.
  void* d = static_cast<char*>(dest) + n - 1;
  const void* s = static_cast<const char*>(src) + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dest;
}

void* memset(void* dest, int value, std::size_t n) {
  void* d = dest;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Unsigned 64-bit division by shifting and subtracting, one quotient bit a
// step; the remainder goes to *rem when asked for.
std::uint64_t __udivmoddi4(std::uint64_t num, std::uint64_t den, std::uint64_t* rem) {
  if (den == 0) {
    // Division by zero is a programmer error; the processor's own answer
    // would be interrupt 0. Give the all-ones quotient instead of hanging.
    if (rem) *rem = num;
    return ~static_cast<std::uint64_t>(0);
  }
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((num >> bit) & 1);
    if (remainder >= den) {
      remainder -= den;
      quotient |= static_cast<std::uint64_t>(1) << bit;
    }
  }
  if (rem) *rem = remainder;
  return quotient;
}

std::uint64_t __udivdi3(std::uint64_t num, std::uint64_t den) { return __udivmoddi4(num, den, nullptr); }

std::uint64_t __umoddi3(std::uint64_t num, std::uint64_t den) {
  std::uint64_t rem = 0;
  __udivmoddi4(num, den, &rem);
  return rem;
}

// Signed: the quotient rounds toward zero and the remainder takes the sign
// of the dividend, as C++ defines them.
std::int64_t __divdi3(std::int64_t num, std::int64_t den) {
  const bool negative = (num < 0) != (den < 0);
  const std::uint64_t n = num < 0 ? 0 - static_cast<std::uint64_t>(num) : static_cast<std::uint64_t>(num);
  const std::uint64_t d = den < 0 ? 0 - static_cast<std::uint64_t>(den) : static_cast<std::uint64_t>(den);
  const std::uint64_t q = __udivmoddi4(n, d, nullptr);
  return static_cast<std::int64_t>(negative ? 0 - q : q);
}

std::int64_t __moddi3(std::int64_t num, std::int64_t den) {
  const std::uint64_t n = num < 0 ? 0 - static_cast<std::uint64_t>(num) : static_cast<std::uint64_t>(num);
  const std::uint64_t d = den < 0 ? 0 - static_cast<std::uint64_t>(den) : static_cast<std::uint64_t>(den);
  std::uint64_t r = 0;
  __udivmoddi4(n, d, &r);
  return static_cast<std::int64_t>(num < 0 ? 0 - r : r);
}

}  // extern "C"
