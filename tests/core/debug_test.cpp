#include "debug.hpp"

#include <date/date.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace larkdesk {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The message of a log line "[YYYY-mm-dd HH:MM:SS.mmm] {message}\n"; nullopt for another shape.
std::optional<std::string> message_of(const std::string& line) {
  const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd] ";
  if (line.size() <= shape.size() || line.back() != '\n') return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                              : line[i] == shape[i];
    if (!ok) return std::nullopt;
  }
  std::string message = line.substr(shape.size(), line.size() - shape.size() - 1);
  if (message.find('\n') != std::string::npos) return std::nullopt;
  return message;
}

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
  const Case cases[] = {
      {local_ms(date::local_days(2025_y / date::January / 31), 9h + 5min + 3s + 7ms), "x",
       "[2025-01-31 09:05:03.007] x\n"},
      {0, "", "[1970-01-01 00:00:00.000] \n"},
      {-1, "[ws] closed", "[1969-12-31 23:59:59.999] [ws] closed\n"},
      {local_ms(date::local_days(2024_y / date::February / 29), 23h + 59min + 59s + 999ms), "a b",
       "[2024-02-29 23:59:59.999] a b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_log_line(c.message, c.ms), c.want);
  }
}

class LogAlways : public ::testing::Test {
 protected:
  void TearDown() override { set_log_path(std::nullopt); }
  testing::TempDir dir_;
};

// The stamp of a well-formed `line`, read as a UTC time: seconds since the epoch.
long long stamp_seconds(const std::string& line) {
  auto num = [&](std::size_t pos, std::size_t len) { return std::stoi(line.substr(pos, len)); };
  std::tm stamp{};
  stamp.tm_year = num(1, 4) - 1900;
  stamp.tm_mon = num(6, 2) - 1;
  stamp.tm_mday = num(9, 2);
  stamp.tm_hour = num(12, 2);
  stamp.tm_min = num(15, 2);
  stamp.tm_sec = num(18, 2);
  return static_cast<long long>(timegm(&stamp));
}

// Seconds between the stamp of a well-formed `line` and the system's local time now.
long long stamp_skew_seconds(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (now + local.tm_gmtoff) - stamp_seconds(line);
}

TEST_F(LogAlways, WritesOneStampedLineToStandardError) {
  CaptureStderr();
  log_always("[connect] hello");
  std::string err = GetCapturedStderr();
  ASSERT_EQ(message_of(err), "[connect] hello") << err;
  EXPECT_LE(std::llabs(stamp_skew_seconds(err)), 2) << err;
}

// Sets TZ for one scope and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The zone of the stamp is the C library's: IANA names, POSIX rules and offsets alike.
TEST_F(LogAlways, StampsInTheZoneOfTZ) {
  struct Case {
    const char* tz;
    long long offset_seconds;
  };
  const Case cases[] = {
      {"Asia/Kolkata", 5 * 3600 + 30 * 60},
      {":Asia/Kathmandu", 5 * 3600 + 45 * 60},
      {"<-0330>3:30", -(3 * 3600 + 30 * 60)},
      {"UTC0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    CaptureStderr();
    log_always("zoned");
    std::string err = GetCapturedStderr();
    ASSERT_EQ(message_of(err), "zoned") << err;
    long long skew =
        stamp_seconds(err) - (static_cast<long long>(std::time(nullptr)) + c.offset_seconds);
    EXPECT_LE(std::llabs(skew), 2) << err;
  }
}

TEST_F(LogAlways, AppendsTheSameLineToTheLogFile) {
  auto path = dir_ / "larkdesk.log";
  testing::write_text(path, "kept\n");
  set_log_path(path);
  CaptureStderr();
  log_always("one");
  log_always("two");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(testing::read_text(path), "kept\n" + err);

  auto fresh = dir_ / "fresh.log";
  set_log_path(fresh);
  mode_t mask = ::umask(022);
  ::umask(mask);
  CaptureStderr();
  log_always("created");
  std::string line = GetCapturedStderr();
  EXPECT_EQ(testing::read_text(fresh), line);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(LogAlways, MissingDirectoryStillWritesStandardError) {
  set_log_path(dir_ / "missing" / "larkdesk.log");
  CaptureStderr();
  log_always("still here");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(message_of(err), "still here") << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

class ThreadedLogAlways : public LogAlways {};

TEST_F(ThreadedLogAlways, ConcurrentLinesStayWhole) {
  auto path = dir_ / "threads.log";
  set_log_path(path);
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        log_always("thread " + std::to_string(t) + " line " + std::to_string(i) +
                   std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  GetCapturedStderr();
  std::istringstream in(testing::read_text(path));
  std::string line;
  int count = 0;
  const std::string tail(200, 'x');
  while (std::getline(in, line)) {
    ++count;
    auto message = message_of(line + "\n");
    ASSERT_TRUE(message) << line;
    ASSERT_EQ(message->rfind("thread ", 0), 0u) << line;
    ASSERT_EQ(message->substr(message->size() - tail.size()), tail) << line;
    ASSERT_EQ(message->find("x[", 0), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace larkdesk
