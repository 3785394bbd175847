// The JSON writer: the forms outside scripts read from the trace and the
// world's settings.
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(Json, StringsStayPlainAsciiWhateverTheyHold) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"", R"("")"},
      {"ATDT9,1303", R"("ATDT9,1303")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\r\n\t", R"("\r\n\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      // Each byte its own escape, a UTF-8 character included.
      {"\x7f\x80\xff", R"("\u007f\u0080\u00ff")"},
      {"caf\xc3\xa9", R"("caf\u00c3\u00a9")"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::JsonString(c.bytes), c.json) << c.json;
}

// Whole values keep a ".0", and the exponent form takes over between 1e14 and 1e15 and between
// 1e-4 and 1e-5. JSON has no infinity or NaN, so both become null.
TEST(Json, RealsAreTheShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {0.0, "0.0"},           {1.0, "1.0"},         {-1.5, "-1.5"},       {48.0, "48.0"},
      {0.1, "0.1"},           {0.001, "0.001"},     {1e-4, "0.0001"},     {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},  {123.456, "123.456"}, {1e14, "100000000000000.0"},
      {1e15, "1e+15"},        {1.5e20, "1.5e+20"},  {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::JsonReal(c.value), c.json) << c.json;
}

TEST(Json, ObjectsInTheOrderWrittenOrSortedByKey) {
  EXPECT_EQ(util::JsonObject().Close(), "{}");
  // Raw puts its text in unquoted and unchanged, which keeps the nine decimals of "t" and lets an
  // array nest.
  EXPECT_EQ(util::JsonObject()
                .Raw("t", "1.000000000")
                .Str("event", "rx")
                .Int("count", -3)
                .Bool("on", true)
                .Real("s", 0.5)
                .Raw("list", util::JsonArray({"1", util::JsonString("a")}))
                .Close(),
            R"({"t":1.000000000,"event":"rx","count":-3,"on":true,"s":0.5,"list":[1,"a"]})");
  // Values must already be JSON text, hence JsonString around the zone only.
  EXPECT_EQ(util::JsonSortedObject({{"zone", util::JsonString("-05:00")}, {"error_s", "0.0"}, {"us_dst", "true"}}),
            R"({"error_s":0.0,"us_dst":true,"zone":"-05:00"})");
  EXPECT_EQ(util::JsonSortedObject({}), "{}");
  EXPECT_EQ(util::JsonArray({}), "[]");
}

}  // namespace
