#pragma once
// The time seam: every wait and deadline of the adapters reads the time and sleeps through a
// Clock, as leveldb's Env does with NowMicros and SleepForMicroseconds. The program uses
// real_clock(); a test passes a manual clock and its multi-second waits take no real time.

#include <chrono>

namespace larkdesk {

/// A monotonic time source and a way to wait for it. Implementations are safe to call from any
/// thread at once.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  /// The current time; never goes backwards.
  virtual TimePoint now() = 0;
  /// The calendar time, for what is dated rather than timed (a date range, a timestamp).
  virtual std::chrono::system_clock::time_point system_now() = 0;
  /// Returns once now() has reached `t`; at once when it already has.
  virtual void sleep_until(TimePoint t) = 0;
  /// sleep_until(now() + d).
  void sleep(Duration d) { sleep_until(now() + d); }
};

/// std::chrono::steady_clock and system_clock, sleeping the calling thread. Lives for the whole
/// program.
Clock& real_clock();

}  // namespace larkdesk
