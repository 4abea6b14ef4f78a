#include "terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "columns.hpp"

namespace larkdesk::cli {
namespace {

TEST(TerminalText, ControlCharactersBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string in;
    std::string shown;
  } cases[] = {
      {"plain", "AAPL", "AAPL"},
      {"empty", "", ""},
      {"clear screen", "X\x1b[2J", "X?[2J"},
      {"CR-LF forging a row", "A\r\nB", "A??B"},
      {"NUL and tab", std::string("a\0b\tc", 5), "a?b?c"},
      {"last C0 and DEL", "\x1f~\x7f", "?~?"},
      {"C1 NEL and CSI",
       "a\xc2\x85z\xc2\x9b"
       "2J",
       "a?z?2J"},
      {"C1 bounds", "\xc2\x80\xc2\x9f", "??"},
      {"NBSP after the C1 block stays", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"accents and CJK stay", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {"continuation bytes of other characters stay", "\xe2\x80\x94\xe3\x82\x9b",
       "\xe2\x80\x94\xe3\x82\x9b"},
      {"malformed bytes are kept", "\xff\xfe\xc3", "\xff\xfe\xc3"},
      {"stray continuation bytes are kept", "a\x9b\x85", "a\x9b\x85"},
      {"C2 at the end", "x\xc2", "x\xc2"},
      {"C2 before a control", "\xc2\x1b", "\xc2?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_text(c.in), c.shown);
    // One character for one: the columns of a table keep their widths.
    EXPECT_EQ(char_count(terminal_text(c.in)), char_count(c.in));
  }
}

TEST(TerminalText, AppendLeavesWhatIsAlreadyThere) {
  std::string out = "\x1b[1m";
  append_terminal_text(out, "x\x1b");
  EXPECT_EQ(out, "\x1b[1mx?");
}

}  // namespace
}  // namespace larkdesk::cli
