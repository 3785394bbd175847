// The floating-point helpers a -msoft-float build calls, by the names the
// compiler gives them: MODEMCLK.COM does its floating point in integers
// (dos/soft_float.h) and needs no maths coprocessor. Only the helpers the
// program calls are linked. Comparisons answer the compiler's question by
// sign: eq/ne give 0 for equal, lt/le below 0 or up to 0, gt/ge above 0 or
// from 0, and a NaN operand makes each of them false; unord gives non-zero
// for a NaN operand.
#include "dos/soft_float.h"

#include <cstdint>

namespace {

using soft_float::Double;
using soft_float::Single;

std::uint64_t B(double x) { return __builtin_bit_cast(std::uint64_t, x); }
std::uint32_t B(float x) { return __builtin_bit_cast(std::uint32_t, x); }
double D(std::uint64_t bits) { return __builtin_bit_cast(double, bits); }
float F(std::uint32_t bits) { return __builtin_bit_cast(float, bits); }

int Ordered(int c, int unordered) { return c == 2 ? unordered : c; }
int Ordered(double a, double b, int unordered) { return Ordered(soft_float::Compare(B(a), B(b)), unordered); }
int Ordered(float a, float b, int unordered) { return Ordered(soft_float::CompareSingle(B(a), B(b)), unordered); }

}  // namespace

extern "C" {

double __adddf3(double a, double b) { return D(soft_float::Add(B(a), B(b))); }
double __subdf3(double a, double b) { return D(soft_float::Sub(B(a), B(b))); }
double __muldf3(double a, double b) { return D(soft_float::Mul(B(a), B(b))); }
double __divdf3(double a, double b) { return D(soft_float::Div(B(a), B(b))); }
double __negdf2(double a) { return D(B(a) ^ static_cast<std::uint64_t>(1) << 63); }

float __addsf3(float a, float b) { return F(soft_float::AddSingle(B(a), B(b))); }
float __subsf3(float a, float b) { return F(soft_float::SubSingle(B(a), B(b))); }
float __mulsf3(float a, float b) { return F(soft_float::MulSingle(B(a), B(b))); }
float __divsf3(float a, float b) { return F(soft_float::DivSingle(B(a), B(b))); }
float __negsf2(float a) { return F(B(a) ^ 0x80000000u); }

// The seven comparisons of one width, named as the compiler names them (df
// for double, sf for float). A NaN operand answers 1 to eq, ne, lt and le
// and -1 to gt and ge, which makes each of them false.
#define SOFT_FLOAT_COMPARISONS(type, width)                                    \
  int __eq##width##2(type a, type b) { return Ordered(a, b, 1); }              \
  int __ne##width##2(type a, type b) { return Ordered(a, b, 1); }              \
  int __lt##width##2(type a, type b) { return Ordered(a, b, 1); }              \
  int __le##width##2(type a, type b) { return Ordered(a, b, 1); }              \
  int __gt##width##2(type a, type b) { return Ordered(a, b, -1); }             \
  int __ge##width##2(type a, type b) { return Ordered(a, b, -1); }             \
  int __unord##width##2(type a, type b) { return Ordered(a, b, 2) == 2; }
SOFT_FLOAT_COMPARISONS(double, df)
SOFT_FLOAT_COMPARISONS(float, sf)
#undef SOFT_FLOAT_COMPARISONS

double __floatsidf(std::int32_t v) { return D(soft_float::FromInt64<Double>(v)); }
double __floatunsidf(std::uint32_t v) { return D(soft_float::FromInteger<Double>(false, v)); }
double __floatdidf(std::int64_t v) { return D(soft_float::FromInt64<Double>(v)); }
double __floatundidf(std::uint64_t v) { return D(soft_float::FromInteger<Double>(false, v)); }
float __floatsisf(std::int32_t v) { return F(soft_float::FromInt64<Single>(v)); }
float __floatunsisf(std::uint32_t v) { return F(soft_float::FromInteger<Single>(false, v)); }
float __floatdisf(std::int64_t v) { return F(soft_float::FromInt64<Single>(v)); }
float __floatundisf(std::uint64_t v) { return F(soft_float::FromInteger<Single>(false, v)); }

std::int32_t __fixdfsi(double a) { return soft_float::ToInt32(B(a)); }
std::uint32_t __fixunsdfsi(double a) { return soft_float::ToUint32(B(a)); }
std::int64_t __fixdfdi(double a) { return soft_float::ToInt64(B(a)); }
std::int32_t __fixsfsi(float a) { return soft_float::ToInt32(soft_float::Widen(B(a))); }
std::uint32_t __fixunssfsi(float a) { return soft_float::ToUint32(soft_float::Widen(B(a))); }
std::int64_t __fixsfdi(float a) { return soft_float::ToInt64(soft_float::Widen(B(a))); }

double __extendsfdf2(float a) { return D(soft_float::Widen(B(a))); }
float __truncdfsf2(double a) { return F(soft_float::Narrow(B(a))); }

}  // extern "C"
