/*
 * Checks that debug_value_enables says yes to valid UTF-8, the empty value included, and no to a
 * null pointer or malformed bytes.
 */
#include "debug_switch.hpp"

#include <gtest/gtest.h>

namespace larkdesk {
namespace {

TEST(DebugSwitch, AnyValidUtf8ValueTurnsItOn) {
  struct Case {
    const char* name;
    const char* value;
    bool enabled;
  };
  const Case cases[] = {
      {"unset", nullptr, false},
      {"empty", "", true},
      {"word", "1", true},
      {"two-byte", "\xC3\xA9", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"stray byte", "\xFF", false},
      {"lone continuation", "a\x80", false},
      {"overlong", "\xC0\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    // The trace shows the name because a value may be null or not printable.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_value_enables(c.value), c.enabled);
  }
}

}  // namespace
}  // namespace larkdesk
