/*
 * Finds the local zone's offset from UTC at a given instant, daylight saving included.
 */
#include "local_time.hpp"

#include <ctime>

namespace larkdesk {

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor keeps instants before 1970 in their own second: -0.5 s becomes -1.
  auto secs = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
  std::tm local{};
  return seconds(localtime_r(&secs, &local) ? local.tm_gmtoff : 0);
}

}  // namespace larkdesk
