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

// Whatever else wakes the machine near a tick boundary (a character, a modem
// event), a wait of N ticks ends at the Nth boundary after the tick it began
// in, never one later: for starts at every hundredth over three seconds and
// before midnight, with something due a little before each boundary the
// wait crosses, so its looks at the count land just short of one.
TEST(Delay, EndsAtTheNthBoundaryAfterItsFirstTick) {
  using u128 = unsigned __int128;
  constexpr vpc::Nanos kDay = 86400 * vpc::kSecond;
  const struct {
    int hour, minute, second;
  } times[] = {{21, 46, 25}, {3, 0, 0}, {23, 59, 57}};
  const std::uint16_t counts[] = {1, 2, 18};
  const vpc::Nanos lead[] = {100, 700, 1000, 1300, 1900, 2500, 4000};
  int late = 0, runs = 0;
  for (const auto& t : times)
    for (int h = 0; h < 300; ++h)
      for (std::uint16_t n : counts) {
        const int hundredths = t.second * 100 + h;
        if (hundredths >= 6000) continue;
        vpc::Machine m(StartingAt(t.hour, t.minute, hundredths / 100, hundredths % 100));
        const vpc::Nanos tod0 = ((t.hour * 60LL + t.minute) * 60) * vpc::kSecond + hundredths * 10 * vpc::kMillisecond;
        // Machine time of the start of the day's tick `tick` (counting on
        // into the next day).
        auto boundary = [&](std::uint64_t tick) {
          return static_cast<vpc::Nanos>(((u128)tick * kDay + platform::kTicksPerDay - 1) / platform::kTicksPerDay) -
                 tod0;
        };
        const vpc::Nanos t0 = m.Now();
        const std::uint64_t first = static_cast<std::uint64_t>((u128)(tod0 + t0) * platform::kTicksPerDay / kDay);
        if (boundary(first + 1) - t0 < 20 * vpc::kMicrosecond) continue;  // which tick it began in is unclear
        for (std::uint64_t k = first + 1; k <= first + n; ++k)
          for (vpc::Nanos d : lead) m.scheduler().At(boundary(k) - d, [] {});
        DelayTicks(n);
        ++runs;
        const vpc::Nanos over = m.Now() - boundary(first + n);
        EXPECT_GE(over, 0) << t.hour << ":" << t.minute << " +" << hundredths << " n=" << n;
        if (over > 20 * vpc::kMicrosecond) {
          ++late;
          ADD_FAILURE() << "ended " << over << " ns after the boundary: " << t.hour << ":" << t.minute << " +"
                        << hundredths << " n=" << n;
        }
        if (late > 5) return;
      }
  EXPECT_GT(runs, 2000);
}

}  // namespace
