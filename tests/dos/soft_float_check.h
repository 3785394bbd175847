// The DOS program's floating-point routines (dos/soft_float.h) against this
// host's SSE unit, one operation at a time, bit for bit. Used by the tests
// and the fuzz target. x86-64 only: the operations the Linux build
// compiles to are written out as instructions, operands in the order the
// routines take them, so that even a NaN's payload must agree.
#pragma once

#include <emmintrin.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dos/soft_float.h"

namespace soft_float_check {

inline double D(std::uint64_t bits) { return __builtin_bit_cast(double, bits); }
inline float F(std::uint32_t bits) { return __builtin_bit_cast(float, bits); }
inline std::uint64_t B(double x) { return __builtin_bit_cast(std::uint64_t, x); }
inline std::uint32_t B(float x) { return __builtin_bit_cast(std::uint32_t, x); }

enum class Op {
  kAdd, kSub, kMul, kDiv,                      // binary64
  kAddSingle, kSubSingle, kMulSingle, kDivSingle,
  kCompare, kCompareSingle,
  kWiden, kNarrow,
  kToInt32, kToUint32, kToInt64,               // from binary64, toward zero
  kInt32ToDouble, kUint32ToDouble, kInt64ToDouble, kUint64ToDouble,
  kInt32ToSingle, kUint32ToSingle, kInt64ToSingle, kUint64ToSingle,
  kCount
};

inline const char* Name(Op op) {
  static const char* const kNames[] = {
      "add", "sub", "mul", "div", "add single", "sub single", "mul single", "div single",
      "compare", "compare single", "widen", "narrow", "to int32", "to uint32", "to int64",
      "int32 to double", "uint32 to double", "int64 to double", "uint64 to double",
      "int32 to single", "uint32 to single", "int64 to single", "uint64 to single"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<int>(Op::kCount));
  return kNames[static_cast<int>(op)];
}

// The hardware's answer. Binary32 operands are the low 32 bits of a and b,
// integers the bits of a (the low 32 for 32-bit ones).
inline std::uint64_t Hardware(Op op, std::uint64_t a, std::uint64_t b) {
  double x = D(a);
  const double y = D(b);
  float fx = F(static_cast<std::uint32_t>(a));
  const float fy = F(static_cast<std::uint32_t>(b));
  switch (op) {
    case Op::kAdd: asm("addsd %1, %0" : "+x"(x) : "x"(y)); return B(x);
    case Op::kSub: asm("subsd %1, %0" : "+x"(x) : "x"(y)); return B(x);
    case Op::kMul: asm("mulsd %1, %0" : "+x"(x) : "x"(y)); return B(x);
    case Op::kDiv: asm("divsd %1, %0" : "+x"(x) : "x"(y)); return B(x);
    case Op::kAddSingle: asm("addss %1, %0" : "+x"(fx) : "x"(fy)); return B(fx);
    case Op::kSubSingle: asm("subss %1, %0" : "+x"(fx) : "x"(fy)); return B(fx);
    case Op::kMulSingle: asm("mulss %1, %0" : "+x"(fx) : "x"(fy)); return B(fx);
    case Op::kDivSingle: asm("divss %1, %0" : "+x"(fx) : "x"(fy)); return B(fx);
    case Op::kCompare:
      return static_cast<std::uint64_t>(x < y ? -1 : x == y ? 0 : x > y ? 1 : 2);
    case Op::kCompareSingle:
      return static_cast<std::uint64_t>(fx < fy ? -1 : fx == fy ? 0 : fx > fy ? 1 : 2);
    case Op::kWiden: {
      double out;
      asm("cvtss2sd %1, %0" : "=x"(out) : "x"(fx));
      return B(out);
    }
    case Op::kNarrow: {
      float out;
      asm("cvtsd2ss %1, %0" : "=x"(out) : "x"(x));
      return B(out);
    }
    case Op::kToInt32: return static_cast<std::uint32_t>(_mm_cvttsd_si32(_mm_set_sd(x)));
    // What x86-64 compilers make of a conversion to unsigned 32 bits: the
    // 64-bit conversion, its low half.
    case Op::kToUint32: return static_cast<std::uint32_t>(_mm_cvttsd_si64(_mm_set_sd(x)));
    case Op::kToInt64: return static_cast<std::uint64_t>(_mm_cvttsd_si64(_mm_set_sd(x)));
    case Op::kInt32ToDouble: return B(static_cast<double>(static_cast<std::int32_t>(a)));
    case Op::kUint32ToDouble: return B(static_cast<double>(static_cast<std::uint32_t>(a)));
    case Op::kInt64ToDouble: return B(static_cast<double>(static_cast<std::int64_t>(a)));
    case Op::kUint64ToDouble: return B(static_cast<double>(a));
    case Op::kInt32ToSingle: return B(static_cast<float>(static_cast<std::int32_t>(a)));
    case Op::kUint32ToSingle: return B(static_cast<float>(static_cast<std::uint32_t>(a)));
    case Op::kInt64ToSingle: return B(static_cast<float>(static_cast<std::int64_t>(a)));
    case Op::kUint64ToSingle: return B(static_cast<float>(a));
    case Op::kCount: break;
  }
  return 0;
}

// The routines' answer, in the same form.
inline std::uint64_t Software(Op op, std::uint64_t a, std::uint64_t b) {
  namespace sf = soft_float;
  const auto a32 = static_cast<std::uint32_t>(a);
  const auto b32 = static_cast<std::uint32_t>(b);
  switch (op) {
    case Op::kAdd: return sf::Add(a, b);
    case Op::kSub: return sf::Sub(a, b);
    case Op::kMul: return sf::Mul(a, b);
    case Op::kDiv: return sf::Div(a, b);
    case Op::kAddSingle: return sf::AddSingle(a32, b32);
    case Op::kSubSingle: return sf::SubSingle(a32, b32);
    case Op::kMulSingle: return sf::MulSingle(a32, b32);
    case Op::kDivSingle: return sf::DivSingle(a32, b32);
    case Op::kCompare: return static_cast<std::uint64_t>(sf::Compare(a, b));
    case Op::kCompareSingle: return static_cast<std::uint64_t>(sf::CompareSingle(a32, b32));
    case Op::kWiden: return sf::Widen(a32);
    case Op::kNarrow: return sf::Narrow(a);
    case Op::kToInt32: return static_cast<std::uint32_t>(sf::ToInt32(a));
    case Op::kToUint32: return sf::ToUint32(a);
    case Op::kToInt64: return static_cast<std::uint64_t>(sf::ToInt64(a));
    case Op::kInt32ToDouble: return sf::FromInt64<sf::Double>(static_cast<std::int32_t>(a32));
    case Op::kUint32ToDouble: return sf::FromInteger<sf::Double>(false, a32);
    case Op::kInt64ToDouble: return sf::FromInt64<sf::Double>(static_cast<std::int64_t>(a));
    case Op::kUint64ToDouble: return sf::FromInteger<sf::Double>(false, a);
    case Op::kInt32ToSingle: return sf::FromInt64<sf::Single>(static_cast<std::int32_t>(a32));
    case Op::kUint32ToSingle: return sf::FromInteger<sf::Single>(false, a32);
    case Op::kInt64ToSingle: return sf::FromInt64<sf::Single>(static_cast<std::int64_t>(a));
    case Op::kUint64ToSingle: return sf::FromInteger<sf::Single>(false, a);
    case Op::kCount: break;
  }
  return 0;
}

// Empty when both agree; otherwise the operands and the two answers.
inline std::string Disagreement(Op op, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t hard = Hardware(op, a, b);
  const std::uint64_t soft = Software(op, a, b);
  if (hard == soft) return {};
  char text[200];
  std::snprintf(text, sizeof text, "%s(%016" PRIx64 ", %016" PRIx64 "): hardware %016" PRIx64 ", routines %016" PRIx64,
                Name(op), a, b, hard, soft);
  return text;
}

}  // namespace soft_float_check
