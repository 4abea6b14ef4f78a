/*
 * Implements Clock on the system's clocks, with one instance shared by every caller.
 */
#include "clock.hpp"

#include <algorithm>
#include <thread>

namespace larkdesk {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::now();
  }
  void sleep_until(TimePoint t) override { std::this_thread::sleep_until(t); }
  Duration blocking_slice(TimePoint deadline) override {
    // A deadline already past gives zero, not a negative wait; one 5 ms ahead gives about 5 ms.
    return std::max(deadline - now(), Duration::zero());
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace larkdesk
