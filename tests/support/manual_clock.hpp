#pragma once
// A Clock for tests: time moves only when a sleep or the test moves it; its calendar time is
// `calendar_start` plus the time moved. In Jump mode a sleep
// moves the time to its end at once; in Wait mode a sleep blocks until the test has advanced the
// time far enough. Every sleep is recorded. Thread-safe.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "clock.hpp"

namespace larkdesk::test {

class ManualClock final : public Clock {
 public:
  enum class Mode { Jump, Wait };

  explicit ManualClock(Mode mode = Mode::Jump,
                       std::chrono::system_clock::time_point calendar_start = {})
      : mode_(mode), calendar_start_(calendar_start) {}

  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  std::chrono::system_clock::time_point system_now() override {
    std::lock_guard lock(mu_);
    return calendar_start_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - TimePoint{});
  }

  void sleep_until(TimePoint t) override {
    std::unique_lock lock(mu_);
    sleeps_.push_back(t > now_ ? t - now_ : Duration::zero());
    if (mode_ == Mode::Jump) {
      if (t > now_) now_ = t;
      changed_.notify_all();
      return;
    }
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= t; });
    --sleepers_;
  }

  /// A millisecond at most: a blocked call looks again soon for the time the test moved.
  Duration blocking_slice(TimePoint deadline) override {
    std::lock_guard lock(mu_);
    ++blocked_looks_;
    changed_.notify_all();
    if (deadline <= now_) return Duration::zero();
    return std::min<Duration>(deadline - now_, std::chrono::milliseconds(1));
  }

  /// How many times blocked calls have asked for their slice so far.
  long blocked_looks() {
    std::lock_guard lock(mu_);
    return blocked_looks_;
  }

  /// Blocks until blocked calls have asked for their slice more than `n` times: a call started
  /// after blocked_looks() gave `n` has taken its deadline and blocks.
  void wait_for_blocked_looks_after(long n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return blocked_looks_ > n; });
  }

  /// Moves the time forward by `d` and wakes the sleepers it reaches.
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
    changed_.notify_all();
  }

  /// Blocks until `n` threads sleep on the clock (Wait mode).
  void wait_for_sleepers(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return sleepers_ >= n; });
  }

  /// The length of every sleep so far, in call order (zero for a time already reached).
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  /// How far the time has moved since the clock was made.
  Duration elapsed() {
    std::lock_guard lock(mu_);
    return now_ - TimePoint{};
  }

 private:
  const Mode mode_;
  const std::chrono::system_clock::time_point calendar_start_;
  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_{};
  int sleepers_ = 0;
  long blocked_looks_ = 0;
  std::vector<Duration> sleeps_;
};

}  // namespace larkdesk::test
