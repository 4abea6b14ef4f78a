/*
 * Pins the text that to_debug gives for numbers, strings, optionals, lists and maps by comparing
 * whole strings. Containers are expected to render their elements by the same rules, so a string
 * inside an optional, a list or a map keeps its quotes and a whole double keeps its ".0".
 */
#include "debug_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace larkdesk {
namespace {

TEST(DebugForm, Numbers) {
  struct Case {
    double value;
    const char* text;
  };
  // The change to exponent form is pinned from both sides: 0.0001 stays plain but 0.00009 becomes
  // 9e-5, and 9999999999999998.0 stays plain but 1e16 does not.
  const Case cases[] = {
      {1.0, "1.0"},
      {12.5, "12.5"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00009, "9e-5"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {-2.5e20, "-2.5e20"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_debug(c.value), c.text);
  }
}

TEST(DebugForm, TextsAreQuotedWithEscapes) {
  EXPECT_EQ(to_debug(""), "\"\"");
  EXPECT_EQ(to_debug("A1"), "\"A1\"");
  EXPECT_EQ(to_debug("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(to_debug("l1\nl2\t\r"), "\"l1\\nl2\\t\\r\"");
  // The explicit length 4 carries the NUL byte, at which a bare literal would end. Control bytes
  // without a short escape show as unpadded hex.
  EXPECT_EQ(to_debug(std::string("x\0\x01\x7f", 4)), "\"x\\0\\u{1}\\u{7f}\"");
  // Valid non-ASCII text and single quotes pass through unescaped.
  EXPECT_EQ(to_debug("caf\xC3\xA9 'q'"), "\"caf\xC3\xA9 'q'\"");
}

TEST(DebugForm, OptionalsListsAndMaps) {
  EXPECT_EQ(to_debug(std::optional<std::string>()), "None");
  EXPECT_EQ(to_debug(std::optional<std::string>("A1")), "Some(\"A1\")");
  EXPECT_EQ(to_debug(std::optional<double>(1)), "Some(1.0)");
  EXPECT_EQ(to_debug(std::optional<bool>(false)), "Some(false)");
  EXPECT_EQ(to_debug(std::vector<std::string>{}), "[]");
  EXPECT_EQ(to_debug(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(to_debug(std::vector<std::int64_t>{1, -2}), "[1, -2]");
  EXPECT_EQ(to_debug(std::map<std::string, std::string>{}), "{}");
  EXPECT_EQ(to_debug(std::optional<std::map<std::string, std::string>>(
                std::map<std::string, std::string>{{"k", "v"}, {"k2", "v2"}})),
            "Some({\"k\": \"v\", \"k2\": \"v2\"})");
  EXPECT_EQ(to_debug(std::map<std::string, std::map<std::string, std::string>>{{"A", {{"S", "R"}}}}),
            "{\"A\": {\"S\": \"R\"}}");
}

}  // namespace
}  // namespace larkdesk
