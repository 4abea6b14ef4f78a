#pragma once
// The time seam: every wait and deadline of the adapters reads the time and sleeps through a
// Clock, as leveldb's Env does with NowMicros and SleepForMicroseconds. The program uses
// real_clock(); a test passes a manual clock and its multi-second waits take no real time.

#include <chrono>
#include <condition_variable>
#include <mutex>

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

  /// How long a call that blocks for another thread or a socket (a condition variable, poll) may
  /// block in real time before it looks at now() and `deadline` again; zero once `deadline` has
  /// passed. A real clock gives the time left; a test's clock, whose time moves only when the test
  /// moves it, a short slice.
  virtual Duration blocking_slice(TimePoint deadline) = 0;

  /// Waits on `cv` (whose mutex `lock` holds) until `done()` holds or now() reaches `deadline`;
  /// returns done().
  template <typename Done>
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline, Done done) {
    while (!done()) {
      Duration slice = blocking_slice(deadline);
      if (slice <= Duration::zero()) return done();
      cv.wait_for(lock, slice);
    }
    return true;
  }
};

/// std::chrono::steady_clock and system_clock, sleeping the calling thread. Lives for the whole
/// program.
Clock& real_clock();

}  // namespace larkdesk
