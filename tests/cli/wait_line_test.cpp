#include "wait_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/manual_clock.hpp"

namespace larkdesk::cli {
namespace {

using namespace std::chrono_literals;

TEST(WaitLineText, SpinnerLabelAndWholeSecondsRoundedUp) {
  struct Case {
    const char* name;
    Clock::Duration left;
    unsigned frame;
    std::string text;
  } cases[] = {
      {"full", 15s, 0, "| collecting 15s"},
      {"a fraction shows as the next second", 14s + 1ms, 1, "/ collecting 15s"},
      {"last second", 200ms, 2, "- collecting 1s"},
      {"at the deadline", 0s, 3, "\\ collecting 0s"},
      {"past it", -3s, 4, "| collecting 0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait_line_text("collecting", c.left, c.frame), c.text);
  }
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The line is drawn with the cursor left at its start, and every stop leaves the line erased.
TEST(ThreadedWaitLine, DrawsTheCountdownAndErasesIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  test::ManualClock clock;
  {
    WaitLine line(fds[1], "collecting", clock.now() + 15s, clock);
    line.hide();
    line.show();
    line.stop();
  }
  ::close(fds[1]);
  std::string bytes = read_all(fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(bytes.rfind("\r\x1b[K", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("collecting 15s\r"), std::string::npos) << bytes;
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\r\x1b[K") << bytes;
  EXPECT_EQ(bytes.find('\n'), std::string::npos) << bytes;
}

}  // namespace
}  // namespace larkdesk::cli
