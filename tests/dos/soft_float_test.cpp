// The DOS program's floating-point routines give the very bits this host's
// hardware gives, on every operation the program may call: edge operands
// pair by pair, millions of random operands drawn toward the cases that go
// wrong (ties, cancellations, subnormals, overflow, NaN payloads), and
// every reading of the DOS clock the program turns into seconds.
//
// For a longer run by hand, MODEMCLK_SOFT_FLOAT_OPERANDS sets how many
// random operands each operation gets, MODEMCLK_SOFT_FLOAT_SEED where the
// draw starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/dos/soft_float_check.h"

namespace {

using soft_float_check::B;
using soft_float_check::Disagreement;
using soft_float_check::Op;

// A binary64 built from its fields.
std::uint64_t Make64(bool negative, std::uint64_t exponent, std::uint64_t fraction) {
  return (negative ? 1ull << 63 : 0) | (exponent & 0x7FF) << 52 | (fraction & ((1ull << 52) - 1));
}
std::uint32_t Make32(bool negative, std::uint32_t exponent, std::uint32_t fraction) {
  return (negative ? 1u << 31 : 0) | (exponent & 0xFF) << 23 | (fraction & ((1u << 23) - 1));
}

// Values at the edges of binary64 and of the program's own ranges.
std::vector<std::uint64_t> EdgeDoubles() {
  std::vector<std::uint64_t> v;
  const std::uint64_t top = 1ull << 51;
  const std::uint64_t all = (1ull << 52) - 1;
  for (bool negative : {false, true}) {
    for (std::uint64_t fraction : std::initializer_list<std::uint64_t>{0, 1, 2, top, top - 1, top + 1, all, all - 1})
      for (std::uint64_t exponent : std::initializer_list<std::uint64_t>{0, 1, 2, 0x3FE, 0x3FF, 0x400, 0x433, 0x434, 0x7FD, 0x7FE})
        v.push_back(Make64(negative, exponent, fraction));
    // Infinity, NaNs quiet and signalling, with and without payload.
    for (std::uint64_t fraction : std::initializer_list<std::uint64_t>{0, 1, top, top | 1, all}) v.push_back(Make64(negative, 0x7FF, fraction));
  }
  for (double x : {0.5, 1.5, 2.5, 0.1, 1.0 / 3, 100.0, 86400.0, 1.0 / 86400, 0.5 / 86400, 1e15, 1e308, 2147483647.0,
                   2147483647.5, 2147483648.0, -2147483648.0, -2147483648.5, -2147483649.0, 4294967295.0, 4294967296.0,
                   9223372036854775807.0, -9223372036854775808.0, 46000.25, 73415.999988})
    v.push_back(B(x));
  return v;
}

std::vector<std::uint32_t> EdgeSingles() {
  std::vector<std::uint32_t> v;
  const std::uint32_t top = 1u << 22;
  const std::uint32_t all = (1u << 23) - 1;
  for (bool negative : {false, true}) {
    for (std::uint32_t fraction : {0u, 1u, 2u, top, top - 1, top + 1, all})
      for (std::uint32_t exponent : {0u, 1u, 2u, 0x7Eu, 0x7Fu, 0x80u, 0x96u, 0xFDu, 0xFEu})
        v.push_back(Make32(negative, exponent, fraction));
    for (std::uint32_t fraction : {0u, 1u, top, top | 1, all}) v.push_back(Make32(negative, 0xFF, fraction));
  }
  for (float x : {0.25f, 0.75f, 1.0f, 15.0f, 45.0f, 86400.0f, 86399.99f, 65535.99f, 0.01f})
    v.push_back(B(x));
  return v;
}

// Random operands, drawn toward the hard cases.
class Operands {
 public:
  explicit Operands(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Bits() { return rng_(); }

  std::uint64_t Double() {
    const bool negative = rng_() & 1;
    switch (rng_() % 8) {
      case 0: return rng_();  // anything, NaNs included
      case 1: return Make64(negative, Pick({0, 1, 2, 0x3FE, 0x3FF, 0x7FE, 0x7FF}), Fraction52());
      case 2: return Make64(negative, 0x3FF - 70 + rng_() % 140, Fraction52());
      case 3: return Make64(negative, 0, Fraction52());  // subnormal
      case 4: return Make64(negative, 0x7FF - 70 + rng_() % 70, Fraction52());  // near overflow
      case 5: return Make64(negative, 1 + rng_() % 70, Fraction52());          // near underflow
      case 6: {
        // A calendar value: days since 1899 to 2099 and a time of day.
        const double day = static_cast<double>(rng_() % 73415);
        const double fraction = static_cast<double>(rng_() % 86400) / 86400;
        return B(negative ? -(day + fraction) : day + fraction);
      }
      default: return B(static_cast<double>(static_cast<std::int32_t>(rng_() >> (rng_() % 64))));
    }
  }

  // A second operand, often close to the first: cancellations, ties when
  // the shifted-out bits are exactly half, exact results.
  std::uint64_t Partner(std::uint64_t a) {
    switch (rng_() % 6) {
      case 0:
      case 1: return Double();
      case 2: return a ^ (rng_() % 4 == 0 ? 1ull << 63 : 0) ^ (rng_() & 0xF);  // within a few units
      case 3: {
        // Same significand shape, exponent a little apart: the bits
        // shifted out are a short pattern, often exactly a half.
        const std::int64_t exponent = static_cast<std::int64_t>((a >> 52) & 0x7FF) - 60 + static_cast<std::int64_t>(rng_() % 120);
        return Make64(rng_() & 1, static_cast<std::uint64_t>(exponent < 0 ? 0 : exponent > 0x7FF ? 0x7FF : exponent),
                      Fraction52());
      }
      case 4: return a ^ (1ull << 63);
      default: return Make64(rng_() & 1, (a >> 52) & 0x7FF, Fraction52());
    }
  }

  std::uint32_t Single() {
    const bool negative = rng_() & 1;
    switch (rng_() % 6) {
      case 0: return static_cast<std::uint32_t>(rng_());
      case 1: return Make32(negative, static_cast<std::uint32_t>(Pick({0, 1, 2, 0x7E, 0x7F, 0xFE, 0xFF})), Fraction23());
      case 2: return Make32(negative, static_cast<std::uint32_t>(0x7F - 30 + rng_() % 60), Fraction23());
      case 3: return Make32(negative, static_cast<std::uint32_t>(rng_() % 30), Fraction23());
      case 4: return B(static_cast<float>(rng_() % 8640000) / 100);  // seconds since midnight
      default: return Make32(negative, static_cast<std::uint32_t>(0xFE - rng_() % 30), Fraction23());
    }
  }

  std::uint32_t SinglePartner(std::uint32_t a) {
    switch (rng_() % 4) {
      case 0: return Single();
      case 1: return a ^ static_cast<std::uint32_t>(rng_() & 0xF) ^ (rng_() % 4 == 0 ? 1u << 31 : 0);
      case 2: {
        const int exponent = static_cast<int>((a >> 23) & 0xFF) - 30 + static_cast<int>(rng_() % 60);
        return Make32(rng_() & 1, static_cast<std::uint32_t>(exponent < 0 ? 0 : exponent > 0xFF ? 0xFF : exponent),
                      Fraction23());
      }
      default: return Make32(rng_() & 1, (a >> 23) & 0xFF, Fraction23());
    }
  }

  // Integers of every length, both ends of each range among them.
  std::uint64_t Integer() {
    const std::uint64_t x = rng_() >> (rng_() % 64);
    switch (rng_() % 4) {
      case 0: return x;
      case 1: return 0 - x;
      case 2: return x ^ (1ull << 63);
      default: return x & ~((1ull << (rng_() % 64)) - 1);  // trailing zeros: exact or a tie
    }
  }

 private:
  std::uint64_t Pick(std::initializer_list<std::uint64_t> values) {
    return *(values.begin() + rng_() % values.size());
  }
  // A fraction with its low bits often zero (a tie in the making), all
  // ones, or anything.
  std::uint64_t Fraction52() {
    const std::uint64_t x = rng_();
    switch (rng_() % 4) {
      case 0: return x & ~((1ull << (rng_() % 53)) - 1);
      case 1: return ((1ull << 52) - 1) >> (rng_() % 53) << (rng_() % 8);
      default: return x;
    }
  }
  std::uint32_t Fraction23() {
    const auto x = static_cast<std::uint32_t>(rng_());
    switch (rng_() % 4) {
      case 0: return x & ~((1u << (rng_() % 24)) - 1);
      case 1: return ((1u << 23) - 1) >> (rng_() % 24);
      default: return x;
    }
  }

  std::mt19937_64 rng_;
};

long EnvironmentNumber(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : otherwise;
}

// The sanitizer build is unoptimised: it checks a sample.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRandomOperands = 15000;
constexpr std::int32_t kClockStep = 17;
#else
constexpr long kRandomOperands = 150000;
constexpr std::int32_t kClockStep = 1;
#endif

// Collects disagreements, reporting the first few in full.
class Tally {
 public:
  void Check(Op op, std::uint64_t a, std::uint64_t b) {
    ++compared_;
    const std::string text = Disagreement(op, a, b);
    if (text.empty()) return;
    if (++wrong_ <= 10) ADD_FAILURE() << text;
  }
  ~Tally() {
    EXPECT_EQ(wrong_, 0) << "of " << compared_ << " operations compared";
    std::printf("compared %ld operations\n", compared_);
  }

 private:
  long compared_ = 0;
  long wrong_ = 0;
};

TEST(SoftFloat, DoubleOperationsAgreeWithHardwareOnEveryPairOfEdgeValues) {
  const std::vector<std::uint64_t> edges = EdgeDoubles();
  Tally tally;
  for (std::uint64_t a : edges) {
    for (std::uint64_t b : edges)
      for (Op op : {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kCompare}) tally.Check(op, a, b);
    for (Op op : {Op::kNarrow, Op::kToInt32, Op::kToUint32, Op::kToInt64}) tally.Check(op, a, 0);
  }
}

TEST(SoftFloat, SingleOperationsAgreeWithHardwareOnEveryPairOfEdgeValues) {
  const std::vector<std::uint32_t> edges = EdgeSingles();
  Tally tally;
  for (std::uint32_t a : edges) {
    for (std::uint32_t b : edges)
      for (Op op : {Op::kAddSingle, Op::kSubSingle, Op::kMulSingle, Op::kDivSingle, Op::kCompareSingle})
        tally.Check(op, a, b);
    tally.Check(Op::kWiden, a, 0);
  }
}

TEST(SoftFloat, RandomOperandsAgreeWithHardware) {
  const long count = EnvironmentNumber("MODEMCLK_SOFT_FLOAT_OPERANDS", kRandomOperands);
  Operands operands(static_cast<std::uint64_t>(EnvironmentNumber("MODEMCLK_SOFT_FLOAT_SEED", 20261217)));
  Tally tally;
  for (long i = 0; i < count; ++i) {
    const std::uint64_t a = operands.Double();
    const std::uint64_t b = operands.Partner(a);
    for (Op op : {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kCompare}) tally.Check(op, a, b);
    for (Op op : {Op::kNarrow, Op::kToInt32, Op::kToUint32, Op::kToInt64}) tally.Check(op, a, 0);
    const std::uint32_t x = operands.Single();
    const std::uint32_t y = operands.SinglePartner(x);
    for (Op op : {Op::kAddSingle, Op::kSubSingle, Op::kMulSingle, Op::kDivSingle, Op::kCompareSingle})
      tally.Check(op, x, y);
    tally.Check(Op::kWiden, x, 0);
    const std::uint64_t n = operands.Integer();
    for (Op op : {Op::kInt32ToDouble, Op::kUint32ToDouble, Op::kInt64ToDouble, Op::kUint64ToDouble,
                  Op::kInt32ToSingle, Op::kUint32ToSingle, Op::kInt64ToSingle, Op::kUint64ToSingle})
      tally.Check(op, n, 0);
  }
}

// Every DOS clock reading the program turns into seconds since midnight
// (hundredths, a binary64 division narrowed to binary32), and those
// seconds a second on.
TEST(SoftFloat, EveryClockReadingAgreesWithHardware) {
  namespace sf = soft_float;
  const std::uint64_t hundred = B(100.0);
  const std::uint32_t one = B(1.0f);
  long wrong = 0;
  for (std::int32_t hundredths = 0; hundredths < 8640000; hundredths += kClockStep) {
    const float hard = static_cast<float>(static_cast<double>(hundredths) / 100);
    const std::uint32_t soft = sf::Narrow(sf::Div(sf::FromInt64<sf::Double>(hundredths), hundred));
    const float hardLater = hard + 1.0f;
    const std::uint32_t softLater = sf::AddSingle(soft, one);
    if (soft != B(hard) || softLater != B(hardLater)) {
      if (++wrong <= 10)
        ADD_FAILURE() << hundredths << " hundredths: hardware " << hard << " and " << hardLater << ", routines "
                      << soft_float_check::F(soft) << " and " << soft_float_check::F(softLater);
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
