/*
 * Formats each message as one line stamped with local time, hands it to the environment's
 * diagnostics sink, then appends it to the log file when a path is set. The path sits in one
 * process-wide object behind a shared mutex: log_always holds it shared through the append,
 * set_log_path exclusively, so the path cannot change halfway through a write.
 */
#include "debug.hpp"

#include <date/date.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "fd_write.hpp"
#include "local_time.hpp"

namespace larkdesk {

namespace {

struct LogPath {
  std::shared_mutex mutex;
  std::optional<std::filesystem::path> path;
};

LogPath& log_path() {
  static LogPath instance;
  return instance;
}

/// The local time of calendar time `t`, as milliseconds since the epoch of local time.
long long local_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds down before the epoch too, where a cast would round toward zero: -0.5 ms becomes
  // -1.
  auto ms = floor<milliseconds>(t);
  return (ms + local_utc_offset(ms)).time_since_epoch().count();
}

}  // namespace

std::string format_log_line(std::string_view message, long long local_ms_since_epoch) {
  using namespace std::chrono;
  date::local_time<milliseconds> t{milliseconds(local_ms_since_epoch)};
  auto day = date::floor<date::days>(t);
  date::year_month_day ymd(day);
  date::hh_mm_ss<milliseconds> tod(t - day);
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}] {}", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count(),
                     message);
}

void log_always(const Env& env, std::string_view message) {
  std::string line = format_log_line(message, local_ms(env.clock.system_now()));
  env.diag.line(line);
  line += '\n';

  LogPath& lp = log_path();
  std::shared_lock lock(lp.mutex);
  if (!lp.path) return;
  int fd;
  do {
    // O_APPEND makes writes land at the file's end, which matters because several threads may hold
    // the shared lock at once.
    fd = ::open(lp.path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  (void)write_all(fd, line);
  ::close(fd);
}

void set_log_path(std::optional<std::filesystem::path> path) {
  LogPath& lp = log_path();
  std::unique_lock lock(lp.mutex);
  lp.path = std::move(path);
}

}  // namespace larkdesk
