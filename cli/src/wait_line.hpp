#pragma once
// The one-line countdown a user sees on a terminal while the program waits (the login, and the
// fixed windows of the commands that wait for pushed answers). It is drawn on standard error
// only, only when that is a terminal, and erased before anything else is written there: pipes,
// files and CI see none of its bytes.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "clock.hpp"

namespace larkdesk::cli {

/// Erases the line the cursor is on and returns to its start.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";

/// "| connecting 3s": a spinner frame (one of "|/-\" by `frame`), the label, and `seconds` in
/// whole seconds, rounded up (never below 0).
std::string wait_line_text(std::string_view label, Clock::Duration seconds, unsigned frame);

/// Draws wait_line_text on `fd` about ten times a second from a thread of its own: the time left
/// until `deadline`, or the whole seconds since construction without one. The line is written as
/// kEraseLine + text + "\r", so the cursor stays at the start of the line and a line another
/// thread writes meanwhile covers it. With `fd` < 0 nothing is drawn and no thread runs.
/// hide, show and stop are called by the owning thread.
class WaitLine {
 public:
  WaitLine(int fd, std::string label, std::optional<Clock::TimePoint> deadline,
           Clock& clock = real_clock());
  ~WaitLine();
  WaitLine(const WaitLine&) = delete;
  WaitLine& operator=(const WaitLine&) = delete;

  /// Erases the line until show(): the owner is about to write.
  void hide();
  /// Draws the line again.
  void show();
  /// Erases the line for good and ends the thread; called by the destructor too.
  void stop();

 private:
  void run();
  void draw_locked();
  void write_all(std::string_view bytes) const;

  int fd_;
  std::string label_;
  std::optional<Clock::TimePoint> deadline_;
  Clock& clock_;
  Clock::TimePoint started_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hidden_ = false;
  bool drawn_ = false;
  bool stopping_ = false;
  unsigned frame_ = 0;
  std::thread thread_;
};

}  // namespace larkdesk::cli
