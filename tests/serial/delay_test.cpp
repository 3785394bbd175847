// Tick delays against the virtual PC's BIOS tick count.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "delay/delay.h"
#include "platform/platform.h"
#include "vpc/machine.h"

namespace {

// One tick period in nanoseconds, about 54.9 ms.
constexpr long double kTick = 86400.0L * vpc::kSecond / platform::kTicksPerDay;

vpc::MachineOptions StartingAt(int hour, int minute, int second, int hundredths) {
  vpc::MachineOptions o;
  o.dos_clock_start = vpc::DateTime{2026, 3, 4, hour, minute, second, hundredths};
  return o;
}

TEST(Delay, ZeroReturnsWithoutReadingTheClock) {
  vpc::Machine m(StartingAt(10, 0, 0, 0));
  const vpc::Nanos t0 = m.Now();
  DelayTicks(0);
  DelaySeconds(0);
  EXPECT_EQ(m.Now(), t0) << "not even one platform call";
}

struct DelayCase {
  const char* name;
  int hour, minute, second, hundredths;
  bool seconds;  // DelaySeconds, else DelayTicks
  std::uint16_t count;
  std::uint32_t ticks;  // how far the count moves
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class DelayTable : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayTable, WaitsTheTicksAcrossMidnightToo) {
  const DelayCase& c = GetParam();
  vpc::Machine m(StartingAt(c.hour, c.minute, c.second, c.hundredths));
  const std::uint32_t start = m.Ticks();
  const vpc::Nanos t0 = m.Now();
  if (c.seconds) DelaySeconds(c.count);
  else DelayTicks(c.count);
  EXPECT_EQ(m.Ticks(), (start + c.ticks) % platform::kTicksPerDay);
  // Started somewhere inside a tick: between n - 1 and n tick periods.
  const vpc::Nanos waited = m.Now() - t0;
  EXPECT_GT(waited, (c.ticks - 1) * kTick);
  EXPECT_LE(waited, c.ticks * kTick + vpc::kMillisecond);
}

// 23:59:59.73 falls in tick 1,573,035: five ticks before midnight.
const DelayCase kDelayCases[] = {
    {"ticks_9", 10, 0, 0, 50, false, 9, 9},
    {"seconds_1", 10, 0, 0, 50, true, 1, 18},
    {"seconds_2", 10, 0, 0, 50, true, 2, 36},
    {"seconds_1_across_midnight", 23, 59, 59, 73, true, 1, 18},
    {"ticks_9_across_midnight", 23, 59, 59, 73, false, 9, 9},
    {"ticks_max", 12, 0, 0, 0, false, 65535, 65535},
    {"seconds_product_beyond_16_bits", 5, 0, 0, 0, true, 3641, 65538},
};

INSTANTIATE_TEST_SUITE_P(Counts, DelayTable, ::testing::ValuesIn(kDelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Delay, MidnightEndsAtTheExpectedCount) {
  vpc::Machine m(StartingAt(23, 59, 59, 73));
  ASSERT_EQ(m.Ticks(), platform::kTicksPerDay - 5);
  DelaySeconds(1);
  EXPECT_EQ(m.Ticks(), 13u);
}

}  // namespace
