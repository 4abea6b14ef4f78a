#include "types.hpp"

#include <chrono>

#include <date/date.h>

namespace larkdesk {

const char* to_string(ShortLocateStatus s) {
  switch (s) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  return "?";
}

// ---- times -------------------------------------------------------------------------------

std::string epoch_ms_to_iso(std::int64_t ms) {
  // Floor division by hand: the chrono conversions would overflow for extreme inputs.
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t day = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    --day;
  }
  constexpr std::int64_t kFirstDay =
      date::sys_days(date::year::min() / date::January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay =
      date::sys_days(date::year::max() / date::December / 31).time_since_epoch().count();
  if (day < kFirstDay || day > kLastDay) return "";
  date::sys_seconds t = date::sys_days(date::days(static_cast<int>(day))) +
                        std::chrono::seconds(ms_of_day / 1000);
  return date::format("%Y-%m-%dT%H:%M:%SZ", t);
}

}  // namespace larkdesk
