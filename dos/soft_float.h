// IEEE 754 single (binary32) and double (binary64) arithmetic done in
// integers, for MODEMCLK.COM: many of the PCs it runs on have no maths
// coprocessor. Every operation rounds to nearest, ties to even, handles
// zeros, subnormals, infinities and NaNs, and gives the very bits the SSE
// unit of an x86-64 gives for the same operands in the same order (a NaN
// operand comes back quieted, the first one when both are; an invalid
// operation gives the default NaN, sign set; a conversion to an integer
// that does not fit gives the "integer indefinite", the lowest value).
// The Linux build computes with SSE, so the two programs print the same.
//
// Values travel as their bit patterns. dos/soft_float.cpp gives them the
// names the compiler calls in a -msoft-float build; tests call these
// functions directly and compare with the host's hardware.
#pragma once

#include <cstdint>

namespace soft_float {

// The two formats. A finite value of biased exponent E (1 and up; a
// subnormal counts as 1) and significand S (the fraction with its leading 1
// when E > 0) is S * 2^(E - kBias - kFracBits).
struct Single {
  using Bits = std::uint32_t;
  static constexpr int kFracBits = 23;
  static constexpr int kBias = 127;
  static constexpr int kMaxExp = 0xFF;  // infinities and NaNs
};
struct Double {
  using Bits = std::uint64_t;
  static constexpr int kFracBits = 52;
  static constexpr int kBias = 1023;
  static constexpr int kMaxExp = 0x7FF;
};

namespace detail {

template <class F>
constexpr typename F::Bits kSign = static_cast<typename F::Bits>(1) << (sizeof(typename F::Bits) * 8 - 1);
template <class F>
constexpr typename F::Bits kFracMask = (static_cast<typename F::Bits>(1) << F::kFracBits) - 1;
template <class F>
constexpr typename F::Bits kInfinity = static_cast<typename F::Bits>(F::kMaxExp) << F::kFracBits;
template <class F>
constexpr typename F::Bits kQuietBit = static_cast<typename F::Bits>(1) << (F::kFracBits - 1);
// What an invalid operation gives on x86: quiet, sign set, no payload.
template <class F>
constexpr typename F::Bits kDefaultNaN = kSign<F> | kInfinity<F> | kQuietBit<F>;

template <class F>
constexpr bool IsNaN(typename F::Bits a) {
  return (a & ~kSign<F>) > kInfinity<F>;
}

template <class F>
constexpr int ExponentOf(typename F::Bits a) {
  return static_cast<int>((a >> F::kFracBits) & F::kMaxExp);
}

// The significand with its leading 1, of a finite value; the exponent that
// goes with it is ExponentOf, or 1 for zeros and subnormals.
template <class F>
constexpr std::uint64_t SignificandOf(typename F::Bits a) {
  const std::uint64_t fraction = a & kFracMask<F>;
  return ExponentOf<F>(a) == 0 ? fraction : fraction | static_cast<std::uint64_t>(1) << F::kFracBits;
}

// m >> n, with bit 0 set when any 1 was shifted out: what is lost still
// counts when rounding (it tells "just above halfway" from "halfway").
// Shifts here go a bit at a time: MODEMCLK.COM is short of room, not of
// time, and a 64-bit shift by a variable count is long 16-bit code.
[[gnu::noinline]] constexpr std::uint64_t ShiftRightSticky(std::uint64_t m, int n) {
  if (n > 63) return m != 0;
  for (; n > 0; --n) m = (m >> 1) | (m & 1);
  return m;
}

// The exponent field and fraction of the value nearest to
// m * 2^(e - bias - 62) in a format of `fracBits` fraction bits and
// exponent fields up to `maxExp` (all ones: infinity), ties to even; m is not
// zero. Any m works: it is first brought to its leading 1 at bit 62, which
// leaves 62 - fracBits bits below the significand to round on. One routine
// for both formats: MODEMCLK.COM has room for one.
constexpr std::uint64_t RoundMagnitude(int e, std::uint64_t m, int fracBits, int maxExp) {
  if (m >> 63 != 0) {
    m = ShiftRightSticky(m, 1);
    ++e;
  }
  for (; m >> 62 == 0; --e) m <<= 1;
  if (e >= maxExp) return static_cast<std::uint64_t>(maxExp) << fracBits;
  if (e < 1) {
    // Subnormal (or zero once rounded): the significand loses bits at the
    // bottom, the exponent stays at its least.
    m = ShiftRightSticky(m, 1 - e);
    e = 1;
  }
  // Down to two bits below the significand: the half, and whether anything
  // below the half was set.
  m = ShiftRightSticky(m, 62 - fracBits - 2);
  const unsigned below = static_cast<unsigned>(m & 3);
  m >>= 2;
  if (below == 3 || (below == 2 && (m & 1) != 0)) ++m;
  // The leading 1 of the significand adds one to the exponent field: a
  // subnormal that rounds up to 2^fracBits becomes the least normal, and a
  // significand that rounds up to 2^(fracBits+1) carries into the exponent
  // (up to infinity).
  return (static_cast<std::uint64_t>(e - 1) << fracBits) + m;
}

// The value of format F nearest to m * 2^(e - kBias - 62), ties to even.
template <class F>
constexpr typename F::Bits RoundPack(bool negative, int e, std::uint64_t m) {
  return (negative ? kSign<F> : 0) | static_cast<typename F::Bits>(RoundMagnitude(e, m, F::kFracBits, F::kMaxExp));
}

// A NaN operand quieted, payload and sign kept.
template <class F>
constexpr typename F::Bits Quiet(typename F::Bits a) {
  return a | kQuietBit<F>;
}

// Where a value of F would rank among all the others (NaNs excepted), as an
// unsigned number; both zeros rank the same.
// Where a value of F ranks among all the others (NaNs excepted) as a signed
// number: the magnitude, negated for a negative value; both zeros are 0.
template <class F>
constexpr std::int64_t Rank(typename F::Bits a) {
  const std::int64_t magnitude = a & ~kSign<F>;
  return (a & kSign<F>) != 0 ? -magnitude : magnitude;
}

}  // namespace detail

// ---- binary64 ---------------------------------------------------------------

using Bits64 = std::uint64_t;
using Bits32 = std::uint32_t;

// a + b; with `negateB`, a - b (a NaN b still comes back with its own sign).
constexpr Bits64 AddSub(Bits64 a, Bits64 b, bool negateB) {
  using namespace detail;
  if (IsNaN<Double>(a)) return Quiet<Double>(a);
  if (IsNaN<Double>(b)) return Quiet<Double>(b);
  if (negateB) b ^= kSign<Double>;
  const bool opposite = ((a ^ b) & kSign<Double>) != 0;
  if (ExponentOf<Double>(a) == Double::kMaxExp) {
    if (ExponentOf<Double>(b) == Double::kMaxExp && opposite) return kDefaultNaN<Double>;  // inf - inf
    return a;
  }
  if (ExponentOf<Double>(b) == Double::kMaxExp) return b;
  // The larger magnitude first: it gives the sign and the exponent.
  if ((a & ~kSign<Double>) < (b & ~kSign<Double>)) {
    const Bits64 t = a;
    a = b;
    b = t;
  }
  const int ea = ExponentOf<Double>(a) == 0 ? 1 : ExponentOf<Double>(a);
  const int eb = ExponentOf<Double>(b) == 0 ? 1 : ExponentOf<Double>(b);
  // Ten bits below the significands, so that an exact result (a
  // cancellation) loses nothing and an inexact one rounds right.
  std::uint64_t m = SignificandOf<Double>(a) << 10;
  const std::uint64_t mb = ShiftRightSticky(SignificandOf<Double>(b) << 10, ea - eb);
  if (opposite) {
    m -= mb;
    if (m == 0) return 0;  // an exact cancellation is +0
  } else {
    m += mb;
    if (m == 0) return a;  // zeros of one sign
  }
  return RoundPack<Double>((a & kSign<Double>) != 0, ea, m);
}

constexpr Bits64 Add(Bits64 a, Bits64 b) { return AddSub(a, b, false); }
constexpr Bits64 Sub(Bits64 a, Bits64 b) { return AddSub(a, b, true); }

namespace detail {
// A finite, non-zero value's significand with its leading 1 at bit
// kFracBits (a subnormal's moved up), and the exponent that then goes with it.
constexpr std::uint64_t Normalized(Bits64 a, int& e) {
  std::uint64_t s = SignificandOf<Double>(a);
  e = ExponentOf<Double>(a) == 0 ? 1 : ExponentOf<Double>(a);
  for (; s >> Double::kFracBits == 0; --e) s <<= 1;
  return s;
}

constexpr bool IsZero(Bits64 a) { return (a & ~kSign<Double>) == 0; }
}  // namespace detail

constexpr Bits64 Mul(Bits64 a, Bits64 b) {
  using namespace detail;
  if (IsNaN<Double>(a)) return Quiet<Double>(a);
  if (IsNaN<Double>(b)) return Quiet<Double>(b);
  const Bits64 sign = (a ^ b) & kSign<Double>;
  if (ExponentOf<Double>(a) == Double::kMaxExp || ExponentOf<Double>(b) == Double::kMaxExp) {
    if (IsZero(a) || IsZero(b)) return kDefaultNaN<Double>;  // inf * 0
    return sign | kInfinity<Double>;
  }
  if (IsZero(a) || IsZero(b)) return sign;
  // Both significands with their leading 1 at bit 63: the top half of the
  // 128-bit product keeps 63 or 64 bits of it, the bottom half only counts
  // for rounding.
  int ea = 0;
  int eb = 0;
  const std::uint64_t x = Normalized(a, ea) << 11;
  const std::uint64_t y = Normalized(b, eb) << 11;
  const std::uint64_t xl = static_cast<std::uint32_t>(x), xh = x >> 32;
  const std::uint64_t yl = static_cast<std::uint32_t>(y), yh = y >> 32;
  const std::uint64_t ll = xl * yl, lh = xl * yh, hl = xh * yl, hh = xh * yh;
  const std::uint64_t middle = (ll >> 32) + static_cast<std::uint32_t>(lh) + static_cast<std::uint32_t>(hl);
  const std::uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
  const bool lowBits = static_cast<std::uint32_t>(middle) != 0 || static_cast<std::uint32_t>(ll) != 0;
  // x * y = high * 2^64 (+ the low bits); x = Sa * 2^11, y = Sb * 2^11.
  return RoundPack<Double>(sign != 0, ea + eb - Double::kBias, high | lowBits);
}

constexpr Bits64 Div(Bits64 a, Bits64 b) {
  using namespace detail;
  if (IsNaN<Double>(a)) return Quiet<Double>(a);
  if (IsNaN<Double>(b)) return Quiet<Double>(b);
  const Bits64 sign = (a ^ b) & kSign<Double>;
  if (ExponentOf<Double>(a) == Double::kMaxExp) {
    if (ExponentOf<Double>(b) == Double::kMaxExp) return kDefaultNaN<Double>;  // inf / inf
    return sign | kInfinity<Double>;
  }
  if (ExponentOf<Double>(b) == Double::kMaxExp) return sign;
  if (IsZero(b)) return IsZero(a) ? kDefaultNaN<Double> : sign | kInfinity<Double>;  // 0/0, x/0
  if (IsZero(a)) return sign;
  int ea = 0;
  int eb = 0;
  std::uint64_t r = Normalized(a, ea);
  const std::uint64_t d = Normalized(b, eb);
  int e = ea - eb + Double::kBias;
  if (r < d) {
    r <<= 1;
    --e;
  }
  // Long division, a quotient bit a step: r / d is in [1, 2), so the
  // quotient fills bits 62 down to 0; what remains counts for rounding.
  std::uint64_t q = 0;
  for (int i = 0; i < 63; ++i) {
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
    r <<= 1;
  }
  return RoundPack<Double>(sign != 0, e, q | (r != 0));
}

// Comparison: -1, 0 or 1 as a is below, equal to or above b; 2 when either
// is a NaN (unordered).
constexpr int Compare(Bits64 a, Bits64 b) {
  using namespace detail;
  if (IsNaN<Double>(a) || IsNaN<Double>(b)) return 2;
  const std::int64_t ra = Rank<Double>(a);
  const std::int64_t rb = Rank<Double>(b);
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Integers to binary64 (and binary32): exact but for 64-bit integers,
// which round.
template <class F>
constexpr typename F::Bits FromInteger(bool negative, std::uint64_t magnitude) {
  if (magnitude == 0) return 0;
  return detail::RoundPack<F>(negative, F::kBias + 62, magnitude);
}
template <class F>
constexpr typename F::Bits FromInt64(std::int64_t v) {
  return FromInteger<F>(v < 0, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
}

// binary64 to a 64-bit integer, toward zero; a NaN, an infinity or a value
// out of range gives the lowest value, as the x86 conversion does.
constexpr std::int64_t ToInt64(Bits64 a) {
  using namespace detail;
  constexpr auto kIndefinite = static_cast<std::int64_t>(static_cast<std::uint64_t>(1) << 63);
  const int e = ExponentOf<Double>(a);
  if (e >= Double::kBias + 63) return kIndefinite;
  if (e < Double::kBias) return 0;
  std::uint64_t magnitude = SignificandOf<Double>(a);
  for (int shift = e - Double::kBias - Double::kFracBits; shift != 0;) {
    if (shift > 0) {
      magnitude <<= 1;
      --shift;
    } else {
      magnitude >>= 1;
      ++shift;
    }
  }
  return static_cast<std::int64_t>((a & kSign<Double>) != 0 ? 0 - magnitude : magnitude);
}

// The same to 32 bits: beyond the int32 range, the lowest int32.
constexpr std::int32_t ToInt32(Bits64 a) {
  using namespace detail;
  if (ExponentOf<Double>(a) >= Double::kBias + 31) return static_cast<std::int32_t>(0x80000000u);
  return static_cast<std::int32_t>(ToInt64(a));
}

// To an unsigned 32-bit integer: the low 32 bits of the 64-bit conversion,
// as the x86-64 build converts (beyond 0 to 2^32 - 1 the result is the
// program's fault, but the same on both).
constexpr std::uint32_t ToUint32(Bits64 a) { return static_cast<std::uint32_t>(ToInt64(a)); }

// ---- between the formats ----------------------------------------------------

namespace detail {
// The value S * 2^(e - From::kBias - From::kFracBits) in format To.
template <class To, class From>
constexpr typename To::Bits Rescaled(bool negative, int e, std::uint64_t s) {
  return RoundPack<To>(negative, e - From::kBias - From::kFracBits + To::kBias + 62, s);
}
}  // namespace detail

// binary32 to binary64: exact.
constexpr Bits64 Widen(Bits32 a) {
  using namespace detail;
  const bool negative = (a & kSign<Single>) != 0;
  if (ExponentOf<Single>(a) == Single::kMaxExp) {
    const Bits64 sign = negative ? kSign<Double> : 0;
    if (IsNaN<Single>(a)) return sign | kInfinity<Double> | kQuietBit<Double> | static_cast<Bits64>(a & kFracMask<Single>) << 29;
    return sign | kInfinity<Double>;
  }
  if ((a & ~kSign<Single>) == 0) return negative ? kSign<Double> : 0;
  const int e = ExponentOf<Single>(a) == 0 ? 1 : ExponentOf<Single>(a);
  return Rescaled<Double, Single>(negative, e, SignificandOf<Single>(a));
}

// binary64 to binary32, rounded.
constexpr Bits32 Narrow(Bits64 a) {
  using namespace detail;
  const bool negative = (a & kSign<Double>) != 0;
  const Bits32 sign = negative ? kSign<Single> : 0;
  if (ExponentOf<Double>(a) == Double::kMaxExp) {
    if (IsNaN<Double>(a)) return sign | kInfinity<Single> | kQuietBit<Single> | static_cast<Bits32>((a & kFracMask<Double>) >> 29);
    return sign | kInfinity<Single>;
  }
  if (IsZero(a)) return sign;
  const int e = ExponentOf<Double>(a) == 0 ? 1 : ExponentOf<Double>(a);
  return Rescaled<Single, Double>(negative, e, SignificandOf<Double>(a));
}

// binary32 arithmetic: each operation done in binary64 and rounded once to
// binary32. binary64 holds the exact product of two binary32 values and
// enough more bits (53 >= 2 * 24 + 2) of a sum or a quotient that the
// second rounding always agrees with a direct one.
constexpr Bits32 AddSingle(Bits32 a, Bits32 b) { return Narrow(Add(Widen(a), Widen(b))); }
constexpr Bits32 SubSingle(Bits32 a, Bits32 b) { return Narrow(Sub(Widen(a), Widen(b))); }
constexpr Bits32 MulSingle(Bits32 a, Bits32 b) { return Narrow(Mul(Widen(a), Widen(b))); }
constexpr Bits32 DivSingle(Bits32 a, Bits32 b) { return Narrow(Div(Widen(a), Widen(b))); }
// Widening keeps the order.
constexpr int CompareSingle(Bits32 a, Bits32 b) { return Compare(Widen(a), Widen(b)); }

}  // namespace soft_float
