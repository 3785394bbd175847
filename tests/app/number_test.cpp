// The program's numeric text reading and its rounding.
#include "app/number.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_fixture.h"

namespace {

using app_test::AppMachine;
using app_test::StopLine;
using app_test::View;

struct NumberCase {
  std::string text;
  double value;
};

TEST(NumericTextValue, ReadsTheDocumentedForms) {
  const NumberCase cases[] = {
      {"2400", 2400}, {"2.4E3", 2400}, {"2.4d3", 2400}, {"1e-2", 0.01}, {"-5", -5},
      {"+5", 5}, {".5", 0.5}, {"5.", 5}, {"1.5", 1.5},
      // Leading blanks, tabs and line feeds are skipped; inside a decimal
      // number blanks, tabs, line feeds and carriage returns are passed over.
      {" \t\n42", 42}, {"1 2", 12}, {"- 1 . 5 E 1", -15}, {"5\r\n0", 50},
      // The number ends at the first character that cannot continue it.
      {"12abc", 12}, {"1.2.3", 1.2}, {"1e2e3", 100}, {"1E", 1}, {"1e+", 1}, {"1,5", 1},
      {"05:00:00", 5},
      // No number at the start gives 0.
      {"", 0}, {"COM2", 0}, {"x", 0}, {"--5", 0}, {"E5", 0}, {"\r5", 0},
      {"7", 7}, {"0", 0},
      // Hexadecimal and octal whole numbers.
      {"&H3E8", 1000}, {"&h1f", 31}, {"&O17", 15}, {"&o7", 7}, {"&17", 15},
      {"&H", 0}, {"&HG", 0}, {"&8", 0}, {"&", 0}, {"&H1F ", 31},
      // Up to 16 bits they are bit patterns of a 16-bit integer.
      {"&H7FFF", 32767}, {"&H8000", -32768}, {"&HFFFF", -1}, {"&O177777", -1},
      {"&H10000", 65536}, {"&HFFFFFFFF", 4294967295.0},
      // Huge or tiny but representable.
      {"1E308", 1e308}, {"0E999", 0}, {"1E-999", 0}, {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const NumberCase& c : cases) {
    double value = -12345;
    ASSERT_TRUE(app::TryNumericTextValue(View(c.text), value)) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(NumericTextValue, NumbersTooLargeForADoubleOverflow) {
  for (const std::string& text : std::vector<std::string>{"1E999", "1E309", "-1E400", "99999E305", "&H" + std::string(300, 'F')}) {
    double value = 0;
    EXPECT_FALSE(app::TryNumericTextValue(View(text), value)) << text;
  }
  AppMachine m;
  EXPECT_EQ(m.Run([] { app::NumericTextValue(core::Literal("1E999")); }), 255);
  EXPECT_NE(m.console().find(StopLine("Overflow")), std::string::npos) << m.console();
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, double> cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
      {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {0, 0}, {32767.5, 32768}, {2147483647, 2147483647},
  };
  for (auto [value, whole] : cases) EXPECT_EQ(app::RoundHalfEven(value), whole) << value;
  EXPECT_EQ(app::RoundHalfEven(1e300), 1e300);
}

}  // namespace
