#include "tws/execution_time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include "time_zone.hpp"
#include "tws/wire.hpp"

namespace larkdesk::tws {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// The longest zone name looked up; the database's longest is about 30 characters.
constexpr std::size_t kMaxZoneName = 64;

// Reads `n` decimal digits at `pos`; nothing unless all of them are digits.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "yyyymmdd" at 0 and "hh:mm:ss" at `time_pos`, as a wall-clock time (a time of no zone, kept
// in a sys_seconds); nothing for another form or an impossible date or time.
std::optional<sys_seconds> wall_time(std::string_view s, std::size_t time_pos) {
  auto y = digits(s, 0, 4), mo = digits(s, 4, 2), d = digits(s, 6, 2);
  auto h = digits(s, time_pos, 2), mi = digits(s, time_pos + 3, 2), se = digits(s, time_pos + 6, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (s[time_pos + 2] != ':' || s[time_pos + 5] != ':') return std::nullopt;
  date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*mo)),
                           date::day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  return date::sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*se);
}

Error unreadable(std::string_view text) {
  return Error::io("execution time " + quote_peer_text(text) +
                   " is not in a form TWS writes (yyyymmdd-hh:mm:ss in UTC, or yyyymmdd  hh:mm:ss "
                   "with or without a time-zone name)");
}

}  // namespace

std::optional<minutes> gateway_utc_offset(std::string_view connection_time,
                                          std::chrono::system_clock::time_point received_at) {
  if (connection_time.size() < 17 || connection_time[8] != ' ') return std::nullopt;
  auto wall = wall_time(connection_time, 9);
  if (!wall) return std::nullopt;
  if (connection_time.size() > 17 && connection_time[17] != ' ') return std::nullopt;
  auto diff = *wall - std::chrono::floor<seconds>(received_at);
  constexpr seconds kQuarter = minutes(15);
  auto quarters = (diff + (diff.count() >= 0 ? kQuarter / 2 : -kQuarter / 2)) / kQuarter;
  minutes offset = minutes(15) * quarters;
  if (offset > hours(14) || offset < -hours(14)) return std::nullopt;
  return offset;
}

Result<sys_seconds> parse_execution_time(std::string_view text,
                                         std::optional<minutes> gateway_offset) {
  if (text.size() < 17) return fail(unreadable(text));
  // UTC: "yyyymmdd-hh:mm:ss" and nothing more.
  if (text[8] == '-') {
    auto t = text.size() == 17 ? wall_time(text, 9) : std::nullopt;
    if (!t) return fail(unreadable(text));
    return *t;
  }
  if (text[8] != ' ') return fail(unreadable(text));
  std::size_t time_pos = text[9] == ' ' ? 10 : 9;
  auto wall = wall_time(text, time_pos);
  std::size_t end = time_pos + 8;
  if (!wall || (text.size() > end && text[end] != ' ')) return fail(unreadable(text));
  // Local time of the gateway.
  if (text.size() == end) {
    if (!gateway_offset)
      return fail(Error::io("execution time " + quote_peer_text(text) +
                            " names no time zone, and the gateway's zone could not be told from "
                            "its connection time"));
    return *wall - *gateway_offset;
  }
  // Local time of a named zone.
  std::string_view zone_name = text.substr(end + 1);
  const date::time_zone* zone =
      zone_name.size() <= kMaxZoneName ? find_time_zone(zone_name) : nullptr;
  if (zone == nullptr)
    return fail(Error::io("execution time " + quote_peer_text(text) + " names the time zone " +
                          quote_peer_text(zone_name) +
                          ", which the time-zone database does not know"));
  // A wall time that a change to summer time skips, or that its end repeats, takes the earlier
  // reading.
  date::local_seconds local{wall->time_since_epoch()};
  return zone->to_sys(local, date::choose::earliest);
}

std::string execution_filter_time(sys_seconds t) { return date::format("%Y%m%d-%H:%M:%S", t); }

}  // namespace larkdesk::tws
