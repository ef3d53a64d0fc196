/*
 * Pins the text of format_plain_decimal, which writes the shortest round-tripping digits with no
 * exponent. It also pins format_float_short, which adds .0 to whole numbers and switches to
 * exponent form, and then checks that both read back through strtod.
 */
#include "core/protocol/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace iw {
namespace {

TEST(NumberFormat, PlainDecimalHasNoExponent) {
  struct Case {
    double x;
    std::string text;
  };
  // Zero keeps its sign, and the largest and smallest doubles expand to 309 digits and to 323
  // zeros after the point.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {100, "100"},
      {-3600, "-3600"},
      {4294967296.0, "4294967296"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {18446744073709551615.0, "18446744073709552000"},  // 2^64, fewest digits
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_plain_decimal(c.x), c.text);
  }
}

TEST(NumberFormat, FloatShortSwitchesToScientificOutsideMinus5To15) {
  struct Case {
    double x;
    const char* text;
  };
  // Decimal exponents from -5 to 15 stay plain; outside them the mantissa drops .0 and the
  // exponent shows a sign without leading zeros, as in 1e-6 and 1e+16.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {100, "100.0"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {999999999999999.9, "999999999999999.9"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {-1.25e-300, "-1.25e-300"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float_short(c.x), c.text);
  }
}

TEST(NumberFormat, ShortestDigitsReadBack) {
  // A few values whose shortest form needs all 17 digits, or exactly 16.
  for (double x : {0.1 + 0.2, 1.0 / 3, 2.0 / 3, 123456789.12345678, 9007199254740993.0, 5e-324}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(std::strtod(format_plain_decimal(x).c_str(), nullptr), x);
    EXPECT_EQ(std::strtod(format_float_short(x).c_str(), nullptr), x);
  }
}

}  // namespace
}  // namespace iw
