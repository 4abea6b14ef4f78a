/*
 * Checks that OptText can stand in for an optional string within 16 bytes: it holds arbitrary
 * bytes, tells absent from empty, and keeps copies independent. sample_texts supplies the lengths
 * and contents that the first two tests run through.
 */
#include "opt_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkdesk {
namespace {

// Lengths around the inline limit (15 bytes), the empty text and a long one, with bytes of
// every kind (NUL included).
std::vector<std::string> sample_texts() {
  // The explicit length 10 keeps the part after the NUL, and the last text is not valid UTF-8.
  std::vector<std::string> texts = {"",
                                    "a",
                                    std::string(14, 'x'),
                                    std::string(15, 'y'),
                                    std::string(16, 'z'),
                                    std::string(300, 'w'),
                                    std::string("nul\0inside", 10),
                                    "caf\xc3\xa9 \xff"};
  return texts;
}

TEST(OptText, HoldsEveryTextAsGiven) {
  for (const std::string& text : sample_texts()) {
    SCOPED_TRACE(text.size());
    OptText t = text;
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, text);
    EXPECT_EQ(t->size(), text.size());
    EXPECT_EQ(t.value_or("absent"), text);
    EXPECT_EQ(t.to_optional(), std::optional<std::string>(text));
    EXPECT_TRUE(t == text);
    EXPECT_FALSE(t == std::nullopt);
  }
}

TEST(OptText, CopiesMovesAndResetsKeepEachValueApart) {
  const std::vector<std::string> texts = sample_texts();
  // Pairing each text with each other one makes assignments cross between short and long texts in
  // both directions.
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      OptText x = a;
      OptText y = b;
      OptText copy = x;
      y = x;  // copy over an existing value
      EXPECT_EQ(*y, a);
      EXPECT_EQ(*copy, a);
      OptText moved = std::move(x);
      // Here a moved-from text is absent, whereas a moved-from std::optional still has a value.
      EXPECT_FALSE(x.has_value());
      EXPECT_EQ(*moved, a);
      x = b;  // a moved-from text takes a new value
      EXPECT_EQ(*x, b);
      moved = std::move(x);
      EXPECT_EQ(*moved, b);
      copy.reset();
      EXPECT_FALSE(copy.has_value());
      // The reference names copy itself, so this assigns an absent text to itself. The same step
      // on y has a value present, where releasing the old text before copying would lose it.
      const OptText& same_copy = copy;
      copy = same_copy;  // self-assignment keeps the state
      EXPECT_FALSE(copy.has_value());
      const OptText& same_y = y;
      y = same_y;
      EXPECT_EQ(*y, a);
    }
  }
}

// Absent and empty differ, as for std::optional<std::string>.
TEST(OptText, AbsentIsNotTheEmptyText) {
  OptText absent;
  OptText empty = "";
  OptText from_none = std::optional<std::string>();
  EXPECT_FALSE(absent.has_value());
  EXPECT_FALSE(from_none.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_FALSE(absent == empty);
  EXPECT_TRUE(absent == from_none);
  EXPECT_TRUE(absent == std::nullopt);
  EXPECT_FALSE(absent == "");
  EXPECT_EQ(absent.value_or("fallback"), "fallback");
  EXPECT_EQ(absent.to_optional(), std::nullopt);
  // A new member that enlarges the type fails here even if its behaviour stays the same.
  EXPECT_EQ(sizeof(OptText), 16u);
}

}  // namespace
}  // namespace larkdesk
