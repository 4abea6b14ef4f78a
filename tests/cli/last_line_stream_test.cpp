/*
 * Checks an output stream that hands its text on to another stream unchanged and remembers the
 * last line. The line outlives its own newline and is replaced once more output follows, even a
 * bare newline; how the text is split into writes makes no difference.
 */
#include "last_line_stream.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace larkdesk::cli {
namespace {

TEST(LastLineStream, PassesEverythingOnAndKeepsTheLastLine) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string last;
  } cases[] = {
      {"nothing", {}, ""},
      {"one line", {"Connection failed: refused\n"}, "Connection failed: refused"},
      {"the last of several",
       {"Connecting to x...\n", "Connection failed: y\n"},
       "Connection failed: y"},
      {"a line in pieces", {"Failed to ", "accept", " locate L1\n"}, "Failed to accept locate L1"},
      {"lines in one write", {"a\nb\nc\n"}, "c"},
      {"text after the last newline", {"done\n", "cut"}, "cut"},
      {"an empty last line", {"text\n", "\n"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream target;
    LastLineStream s(target);
    std::string all;
    for (const std::string& w : c.writes) {
      s << w;
      all += w;
    }
    EXPECT_EQ(target.str(), all);
    EXPECT_EQ(s.last_line(), c.last);
  }
}

TEST(LastLineStream, FormattedOutputAndSingleCharacters) {
  std::ostringstream target;
  LastLineStream s(target);
  // endl writes a newline and flushes; neither may clear the remembered xy.
  s << "status " << 1 << '\n' << "x" << 'y' << std::endl;
  EXPECT_EQ(target.str(), "status 1\nxy\n");
  EXPECT_EQ(s.last_line(), "xy");
  EXPECT_TRUE(s.good());
}

TEST(LastLineStream, KeepsTheStartOfAnOverlongLine) {
  std::ostringstream target;
  LastLineStream s(target);
  // The line is ten characters over the limit. The target still receives it whole, while the
  // remembered copy stops at kMaxLine, which bounds its memory.
  std::string huge(LastLineStream::kMaxLine + 10, 'x');
  s << huge << "\n";
  EXPECT_EQ(target.str().size(), huge.size() + 1);
  EXPECT_EQ(s.last_line(), std::string(LastLineStream::kMaxLine, 'x'));
}

}  // namespace
}  // namespace larkdesk::cli
