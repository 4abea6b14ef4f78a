/*
 * Checks three number formatters: format_fixed with a set count of decimals, format_shortest
 * without exponents, and format_shortest_json in the layout of the JSON writer. Each has a table
 * of pinned edge cases and a sweep over sample_doubles, where printf, strtod or nlohmann::json
 * serves as the independent reference.
 */
#include "numfmt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace larkdesk {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Finite doubles from every binade, plus prices of the kind reports show.
std::vector<double> sample_doubles() {
  // The fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937_64 rng(20240131);
  std::vector<double> out;
  for (int i = 0; i < 20000; ++i) {
    // Random bits copied into a double spread the samples over the exponents; infinities and NaNs
    // are dropped.
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) out.push_back(v);
    // The remainder gives -10000000 to 10000000, so odd rounds yield up to 100000 in steps of 0.01
    // and even rounds up to 1000 in steps of 0.0001.
    out.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 20000001) - 10000000) /
                  (i % 2 ? 100.0 : 10000.0));
  }
  return out;
}

TEST(FormatFixed, RoundsExactBinaryValueHalfToEven) {
  struct Case {
    double value;
    int decimals;
    const char* want;
  };
  // Digits come from the exact binary value, which is why 1e23 shows the digits of its nearest
  // double. Negative zero keeps its sign.
  const Case cases[] = {
      {0.125, 2, "0.12"},  // exact tie: to even
      {0.375, 2, "0.38"},  // exact tie: to even
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.125, 2, "-0.12"},
      {2.675, 2, "2.67"},  // binary value lies below the tie
      {1.005, 2, "1.00"},  // likewise
      {0.045, 2, "0.04"},
      {1e22, 2, "10000000000000000000000.00"},
      {1e23, 0, "99999999999999991611392"},
      {150.0, 2, "150.00"},
      {-1234.5678, 3, "-1234.568"},
      {0.0, 2, "0.00"},
      {-0.0, 2, "-0.00"},
      {5e-324, 3, "0.000"},
      {std::nan(""), 2, "NaN"},
      {kInf, 2, "inf"},
      {-kInf, 2, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.want);
  }
}

TEST(FormatFixed, AgreesWithPrintf) {
  int decimals = 0;
  for (double v : sample_doubles()) {
    // Steps of 7 modulo 19 visit each count from 0 to 18: 7, 14, 2, 9 and so on.
    decimals = (decimals + 7) % 19;
    // Magnitudes above 1e30 get at most two decimals.
    int d = std::fabs(v) > 1e30 ? decimals % 3 : decimals;
    char want[2048];
    std::snprintf(want, sizeof want, "%.*f", d, v);
    ASSERT_EQ(format_fixed(v, d), want) << v << " with " << d;
  }
}

TEST(FormatShortest, NoExponentNoTrailingPointZero) {
  struct Case {
    double value;
    std::string want;
  };
  const Case cases[] = {
      {1.0, "1"},
      {0.01, "0.01"},
      {150.25, "150.25"},
      {-42.0, "-42"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.0, "0"},
      {-0.0, "-0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::nan(""), "NaN"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) {
    // Cuts the trace short, since the text for 5e-324 has 326 characters.
    SCOPED_TRACE(c.want.substr(0, 30));
    EXPECT_EQ(format_shortest(c.value), c.want);
  }
}

TEST(FormatShortest, ReadsBackToTheSameDouble) {
  for (double v : sample_doubles()) {
    std::string s = format_shortest(v);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(FormatShortestJson, LaysOutLikeTheJsonWriter) {
  struct Case {
    double value;
    const char* want;
  };
  // Exponents start below 0.0001 and at 1e15, with at least two digits. JSON has no NaN or
  // infinity, hence null.
  const Case cases[] = {
      {150.0, "150.0"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {std::nan(""), "null"},
      {kInf, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_shortest_json(c.value), c.want);
  }
}

// The mantissa digits masked, sign, point and exponent kept: "-1.25e+07" -> "-9.99e+07".
std::string layout(std::string s) {
  // Stopping at the 'e' keeps the exponent digits comparable.
  for (std::size_t i = 0; i < s.size() && s[i] != 'e'; ++i)
    if (s[i] >= '0' && s[i] <= '9') s[i] = '9';
  return s;
}

TEST(FormatShortestJson, LaysOutAsTheWriterWhereItsDigitsAreAsShort) {
  // The JSON writer's digits are not always the shortest (nor the closest among the shortest);
  // where it finds as few, the layout must be the same, and ours must always read back.
  int identical = 0;
  for (double v : sample_doubles()) {
    std::string ours = format_shortest_json(v);
    ASSERT_EQ(std::strtod(ours.c_str(), nullptr), v) << ours;
    std::string theirs = nlohmann::json(v).dump();
    ASSERT_LE(ours.size(), theirs.size()) << theirs;
    if (theirs.size() == ours.size()) {
      ASSERT_EQ(layout(ours), layout(theirs)) << theirs;
      identical += ours == theirs;
    }
  }
  // The layout is compared only where the lengths agree, so this bound, out of nearly 40000
  // samples, proves that the check was not mostly skipped.
  EXPECT_GT(identical, 30000);
}

}  // namespace
}  // namespace larkdesk
