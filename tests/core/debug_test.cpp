/*
 * Checks the stamped log line in three steps: format_log_line alone on given local milliseconds,
 * then log_always through a manual clock and recording diagnostics, then the copy that goes to a
 * log file. The log path and the TZ variable are state of the whole process, so the fixture clears
 * the path after each test and ScopedTimeZone puts TZ back at the end of its scope. The last test
 * logs from several threads and uses message_of to see that no line was torn.
 */
#include "debug.hpp"

#include <date/date.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.hpp"
#include "support/recording_diagnostics.hpp"
#include "support/temp_dir.hpp"

namespace larkdesk {
namespace {

// The message of a log line "[YYYY-mm-dd HH:MM:SS.mmm] {message}\n"; nullopt for another shape.
std::optional<std::string> message_of(const std::string& line) {
  // A 'd' stands for one digit; the other characters must match as they are.
  const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd] ";
  // This check comes first because it keeps line[i] in range below. An empty message still passes:
  // 26 characters of stamp plus the newline make 27.
  if (line.size() <= shape.size() || line.back() != '\n') return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because isdigit is undefined for a negative char other than EOF.
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                              : line[i] == shape[i];
    if (!ok) return std::nullopt;
  }
  // Cuts off the stamp and the final newline. A newline left inside means that more than one line
  // was passed, which counts as another shape.
  std::string message = line.substr(shape.size(), line.size() - shape.size() - 1);
  if (message.find('\n') != std::string::npos) return std::nullopt;
  return message;
}

// Counts from local midnight of 1970-01-01 with no zone applied, so the expected stamps do not
// depend on the zone of the machine.
long long local_ms(date::local_days day, std::chrono::milliseconds since_midnight) {
  return (day + since_midnight).time_since_epoch() / std::chrono::milliseconds(1);
}

TEST(LogLine, PutsLocalTimeInBrackets) {
  using namespace std::chrono_literals;
  using namespace date::literals;
  struct Case {
    long long ms;
    const char* message;
    const char* want;
  };
  // The -1 case lies one millisecond before the epoch and must fall back to the previous day, not
  // round towards zero.
  const Case cases[] = {
      {local_ms(date::local_days(2025_y / date::January / 31), 9h + 5min + 3s + 7ms), "x",
       "[2025-01-31 09:05:03.007] x"},
      {0, "", "[1970-01-01 00:00:00.000] "},
      {-1, "[ws] closed", "[1969-12-31 23:59:59.999] [ws] closed"},
      {local_ms(date::local_days(2024_y / date::February / 29), 23h + 59min + 59s + 999ms), "a b",
       "[2024-02-29 23:59:59.999] a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_log_line(c.message, c.ms), c.want);
  }
}

// 2025-01-31 09:05:03.007 UTC.
const std::chrono::system_clock::time_point kCalendarStart =
    date::sys_days(date::year(2025) / date::January / 31) + std::chrono::hours(9) +
    std::chrono::minutes(5) + std::chrono::seconds(3) + std::chrono::milliseconds(7);

// Gives each test its own directory, clock and recorded lines. env_ is built from clock_ and diag_
// and must stay declared after them, since members are initialized in declaration order.
class LogAlways : public ::testing::Test {
 protected:
  // Without this reset the path set by one test would still be in force for the next.
  void TearDown() override { set_log_path(std::nullopt); }
  testing::TempDir dir_;
  test::ManualClock clock_{test::ManualClock::Mode::Jump, kCalendarStart};
  test::RecordingDiagnostics diag_;
  Env env_{clock_, diag_};
};

// Sets TZ for one scope and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value is copied because the setenv that follows may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was unset is removed again rather than set to an empty text, and tzset makes
  // the C library reread it.
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // A copy would restore the old zone a second time, at the end of its own life.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST_F(LogAlways, SaysOneLineStampedWithTheClock) {
  ScopedTimeZone zone("UTC0");
  log_always(env_, "[connect] hello");
  // 3.007 s plus 1.5 s gives the 04.507 expected in the second stamp.
  clock_.advance(std::chrono::milliseconds(1500));
  log_always(env_, "later");
  EXPECT_EQ(diag_.lines(), (std::vector<std::string>{"[2025-01-31 09:05:03.007] [connect] hello",
                                                     "[2025-01-31 09:05:04.507] later"}));
}

// The zone of the stamp is the C library's: IANA names, POSIX rules and offsets alike.
TEST_F(LogAlways, StampsInTheZoneOfTZ) {
  struct Case {
    const char* tz;
    const char* line;
  };
  // From 09:05 UTC, +5:30 gives 14:35 and +5:45 gives 14:50. POSIX offsets count westwards, so
  // 3:30 means behind UTC and gives 05:35.
  const Case cases[] = {
      {"Asia/Kolkata", "[2025-01-31 14:35:03.007] zoned"},
      {":Asia/Kathmandu", "[2025-01-31 14:50:03.007] zoned"},
      {"<-0330>3:30", "[2025-01-31 05:35:03.007] zoned"},
      {"UTC0", "[2025-01-31 09:05:03.007] zoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    log_always(env_, "zoned");
    EXPECT_EQ(diag_.lines().back(), c.line);
  }
}

TEST_F(LogAlways, AppendsTheSameLineToTheLogFile) {
  auto path = dir_ / "larkdesk.log";
  // The earlier content shows that the file is appended to, not truncated.
  testing::write_text(path, "kept\n");
  set_log_path(path);
  log_always(env_, "one");
  log_always(env_, "two");
  ASSERT_EQ(diag_.lines().size(), 2u);
  EXPECT_EQ(testing::read_text(path), "kept\n" + diag_.text());

  auto fresh = dir_ / "fresh.log";
  set_log_path(fresh);
  // The mask can only be read by setting it, so it is changed and put back at once. The file is
  // then created under the process's own mask: 022, for example, gives 0644.
  mode_t mask = ::umask(022);
  ::umask(mask);
  log_always(env_, "created");
  EXPECT_EQ(testing::read_text(fresh), diag_.lines().back() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(LogAlways, MissingDirectoryStillSaysTheLine) {
  set_log_path(dir_ / "missing" / "larkdesk.log");
  log_always(env_, "still here");
  EXPECT_EQ(message_of(diag_.text()), "still here") << diag_.text();
  // Logging must not create the directory either.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// Gives the threaded test a suite name of its own, which a gtest filter can select.
class ThreadedLogAlways : public LogAlways {};

TEST_F(ThreadedLogAlways, ConcurrentLinesStayWhole) {
  auto path = dir_ / "threads.log";
  set_log_path(path);
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        log_always(env_, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                             std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(diag_.lines().size(), std::size_t{kThreads * kLines});
  std::istringstream in(testing::read_text(path));
  std::string line;
  int count = 0;
  const std::string tail(200, 'x');
  while (std::getline(in, line)) {
    ++count;
    // getline removes the newline that message_of requires.
    auto message = message_of(line + "\n");
    ASSERT_TRUE(message) << line;
    ASSERT_EQ(message->rfind("thread ", 0), 0u) << line;
    ASSERT_EQ(message->substr(message->size() - tail.size()), tail) << line;
    // An "x[" would mean that the stamp of one line began right after the tail of another.
    ASSERT_EQ(message->find("x[", 0), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace larkdesk
