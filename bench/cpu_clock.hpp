#pragma once
// The calling thread's CPU time: figures that stay comparable while other programs share the
// machine's cores.

#include <time.h>

namespace larkdesk::bench {

/// Nanoseconds of CPU time the calling thread has used.
inline double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

}  // namespace larkdesk::bench
