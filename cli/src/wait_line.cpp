/*
 * Paints a status line from a background thread that shares its flags with the owner under one
 * mutex. The thread repaints about every 100 ms unless hidden, and its wait releases the mutex so
 * that the owner can get in. The drawn flag records whether a line is on screen, so an erase is
 * sent only after a paint.
 */
#include "wait_line.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "fd_write.hpp"

namespace larkdesk::cli {

std::string wait_line_text(std::string_view label, Clock::Duration seconds, unsigned frame) {
  static constexpr char kFrames[] = {'|', '/', '-', '\\'};
  // Rounding up keeps 0s for the deadline itself: 2.1 s left shows 3s, while 1.5 s past it gives
  // -1, raised to 0.
  auto whole = std::chrono::ceil<std::chrono::seconds>(seconds).count();
  if (whole < 0) whole = 0;
  return fmt::format("{} {} {}s", kFrames[frame % 4], label, whole);
}

WaitLine::WaitLine(int fd, std::string label, std::optional<Clock::TimePoint> deadline,
                   Clock& clock)
    : fd_(fd), label_(std::move(label)), deadline_(deadline), clock_(clock), started_(clock.now()) {
  if (fd_ < 0) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    fd_ = -1;  // no countdown is better than no command
  }
}

WaitLine::~WaitLine() { stop(); }

void WaitLine::hide() {
  if (fd_ < 0) return;
  std::lock_guard lock(mu_);
  hidden_ = true;
  if (drawn_) write_all(kEraseLine);
  drawn_ = false;
}

void WaitLine::show() {
  if (fd_ < 0) return;
  std::lock_guard lock(mu_);
  hidden_ = false;
  if (!stopping_) draw_locked();
}

void WaitLine::stop() {
  if (fd_ < 0) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The mutex is free by now: run() must retake it to see stopping_, so joining while holding it
  // would deadlock.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  if (drawn_) write_all(kEraseLine);
  drawn_ = false;
}

void WaitLine::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!hidden_) draw_locked();
    cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
  }
}

void WaitLine::draw_locked() {
  Clock::TimePoint now = clock_.now();
  // Counting down shows the seconds begun, counting up the seconds completed.
  Clock::Duration shown =
      deadline_ ? *deadline_ - now
                : Clock::Duration(std::chrono::floor<std::chrono::seconds>(now - started_));
  std::string line(kEraseLine);
  // When counting up, 2.9 s elapsed is already floored to 2 s, which wait_line_text's rounding up
  // leaves at 2.
  line += wait_line_text(label_, shown, frame_++);
  line += '\r';
  write_all(line);
  drawn_ = true;
}

void WaitLine::write_all(std::string_view bytes) const {
  // A terminal that cannot take the line loses only the line.
  (void)larkdesk::write_all(fd_, bytes);
}

}  // namespace larkdesk::cli
