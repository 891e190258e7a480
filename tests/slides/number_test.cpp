// Numbers read from attributes and written into slide SVG.
#include "slides/number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorla {
namespace {

// Pins how numbers are read from text and written back as text. The strict reader takes the whole
// string or gives nullopt, and the trimmed reader first drops Unicode white space at both ends.
// One writer rounds to two decimals, and the other keeps the digits a float needs, in plain
// notation.
TEST(ParseDecimal, TakesTheStandardSyntaxWholeOrNothing) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"914400", 914400},  {"-2500", -2500}, {"+1.5", 1.5},        {"1e3", 1000},      {"1.", 1},
      {".5", 0.5},         {"2E-2", 0.02},   {" 1", std::nullopt}, {"12pt", std::nullopt},
      {"", std::nullopt},  {".", std::nullopt}, {"+-1", std::nullopt}, {"1e", std::nullopt},
      {"0x10", std::nullopt}, {"nan(1)", std::nullopt}, {"1e400", std::numeric_limits<double>::infinity()},
      {"-INF", -std::numeric_limits<double>::infinity()}, {"Infinity", std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << c.text;
  // NaN never equals itself, so it cannot sit in the table above, which compares with EXPECT_EQ.
  auto nan = parse_decimal("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(parse_trimmed_decimal("\t 42 \xC2\xA0"), 42);  // trailing no-break space is white space
  // The literal is split so that the 7 is not read as part of the hex escape before it.
  EXPECT_EQ(parse_trimmed_decimal("\xE3\x80\x80" "7"), 7);
}

TEST(FormatSvgNumber, RoundsToTwoDecimalsInSinglePrecision) {
  struct Case {
    float value;
    const char* expected;
  };
  // 1.005f times 100 rounds to 100.5 in single precision, and halves go away from zero: 101, so
  // "1.01". Values beyond a signed 64-bit integer stop at its limits.
  const Case cases[] = {
      {3, "3"},          {2.999f, "3"},       {0.004f, "0"},       {-0.004f, "0"},   {-0.0f, "0"},
      {1.005f, "1.01"},  {12.345f, "12.35"},  {-7.5f, "-7.5"},     {0.1f, "0.1"},    {2.345f, "2.35"},
      {-0.125f, "-0.13"}, {8.3335f, "8.33"},  {1e20f, "9223372036854775807"},
      {std::numeric_limits<float>::infinity(), "9223372036854775807"},
      {-std::numeric_limits<float>::infinity(), "-9223372036854775808"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"}, {123456.78f, "123456.78"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_svg_number(c.value), c.expected) << c.value;
}

TEST(FormatShortestFloat, KeepsEveryDigitWithoutAnExponent) {
  EXPECT_EQ(format_shortest_float(0.001f), "0.001");
  EXPECT_EQ(format_shortest_float(0.3f), "0.3");
  EXPECT_EQ(format_shortest_float(20), "20");
  EXPECT_EQ(format_shortest_float(1e-7f), "0.0000001");
}

}  // namespace
}  // namespace quorla
