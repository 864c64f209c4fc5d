// The amount mask has direct routes for whole cents and for values whose 15-digit text integer
// arithmetic gives exactly; each must write what the general digit-string route writes. The
// general route is reached through a mask with a literal in front, which lays the number out the
// same way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "krw/platform.h"

namespace krw {
namespace {

std::string General(double value, const FormatSettings& settings) {
  return FormatFloat("x#,##0.00", value, settings).substr(1);
}

std::string Direct(double value, const FormatSettings& settings) {
  std::string out;
  AppendAmount(out, value, settings);
  return out;
}

// Values at the edges of the direct routes: whole cents up to 10^13, halves of a cent and their
// neighbours, values that round up to the next power of ten, below 1 and from 10^13 on.
std::vector<double> EdgeValues() {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.004,
                                0.005,
                                0.995,
                                1.0,
                                1.005,
                                2.675,
                                9.995,
                                99.995,
                                9.999999999999999,
                                10.0,
                                999999999999.995,
                                9999999999999.99,
                                9999999999999.995,
                                1e13,
                                1e13 + 0.01,
                                123456789012.345,
                                0.999999999999999};
  for (std::size_t i = 0, n = values.size(); i < n; ++i) {
    values.push_back(-values[i]);
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], 1e300));
  }
  return values;
}

// Running sums of cents, as the totals are, and halves of a cent at every magnitude.
std::vector<double> SampledValues() {
  std::vector<double> values;
  uint64_t state = 42;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  for (int i = 0; i < 50000; ++i) {
    double sum = 0;
    for (uint64_t t = 0, terms = 1 + next() % 40; t < terms; ++t) {
      const double cents = static_cast<double>(next() % 10000000) / 100.0;
      sum += next() % 7 == 0 ? -cents : cents;
    }
    values.push_back(sum);
    const double half = (static_cast<double>(next() % 100000000000ull) + 0.5) / 100.0;
    values.insert(values.end(),
                  {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300), -half});
    values.push_back(std::pow(10.0, static_cast<double>(next() % 17000) / 1000.0 - 3.0));
  }
  return values;
}

TEST(AmountRoutesTest, DirectRoutesWriteTheGeneralText) {
  for (const FormatSettings* settings : {&PtBrSettings(), &EnUsSettings()}) {
    for (const std::vector<double>& values : {EdgeValues(), SampledValues()}) {
      int differences = 0;
      for (const double value : values) {
        const std::string general = General(value, *settings);
        const std::string direct = Direct(value, *settings);
        if (direct != general && ++differences <= 10) {
          ADD_FAILURE() << "value " << std::hexfloat << value << std::defaultfloat << ": direct '"
                        << direct << "', general '" << general << "'";
        }
      }
      EXPECT_EQ(differences, 0);
    }
  }
  // 16 nines round to 10 at 15 digits; a binary value just below ...,895 is ...,895 at 15 digits.
  EXPECT_EQ(Direct(9.999999999999999, PtBrSettings()), "10,00");
  EXPECT_EQ(Direct(99999.99999999999, PtBrSettings()), "100.000,00");
  EXPECT_EQ(Direct(-9999999999999.99, PtBrSettings()), "-9.999.999.999.999,99");
  EXPECT_EQ(Direct(1234567.8949999998, PtBrSettings()), "1.234.567,90");
}

}  // namespace
}  // namespace krw
