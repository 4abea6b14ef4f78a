/*
 * Turns the optional day texts of an order-history request into a pair of UTC millisecond bounds,
 * and renders instants and calendar days as text for progress lines. compute_range leads the first
 * part: it reads days with parse_date, takes a missing start from default_from_day and maps
 * wall-clock times to instants through zone_instant. The date-time formatters split a time into
 * its day and the time since that midnight, then hand both to format_date_time. No state is kept
 * here, and the current time is passed in by the caller.
 */
#include "history_range.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>

#include "ascii.hpp"
#include "local_time.hpp"
#include "time_zone.hpp"

namespace larkdesk::cli {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

/// Reads between `min` and `max` digits at `pos`.
tl::expected<unsigned, std::string> read_number(std::string_view text, std::size_t& pos,
                                                std::size_t min, std::size_t max) {
  unsigned value = 0;
  std::size_t n = 0;
  // Stops after `max` digits even when more follow, leaving the surplus for the next step to
  // reject: in "20245-01-01" the year reads as 2024 and read_dash then meets the '5'. With at most
  // four digits asked for, `value` cannot overflow.
  while (n < max && pos < text.size() && ascii_digit(text[pos])) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n >= min) return value;
  // Too few digits: "2024-" ends where the month should start and is premature, while "2024-x" has
  // a character there that is not a digit.
  if (pos >= text.size()) return tl::unexpected(std::string("premature end of input"));
  return tl::unexpected(std::string("input contains invalid characters"));
}

tl::expected<void, std::string> read_dash(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return tl::unexpected(std::string("premature end of input"));
  if (text[pos] != '-') return tl::unexpected(std::string("input contains invalid characters"));
  ++pos;
  return {};
}

/// "YYYY-MM-DD HH:MM:SS" plus ".fff", ".ffffff" or ".fffffffff" when `subsecond` is not zero.
std::string format_date_time(date::year_month_day ymd, nanoseconds time_of_day) {
  // `time_of_day` must lie within one day and not be negative; callers get that by subtracting the
  // floored day, which also holds before 1970.
  auto secs = floor<seconds>(time_of_day);
  long long sub = (time_of_day - secs).count();
  date::hh_mm_ss<seconds> hms(secs);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  if (sub == 0) return out;
  // Picks the shortest form that loses nothing: 500,000,000 ns gives ".500", 250,000 ns gives
  // ".000250" and 1,500 ns gives ".000001500".
  if (sub % 1'000'000 == 0) return out + fmt::format(".{:03}", sub / 1'000'000);
  if (sub % 1'000 == 0) return out + fmt::format(".{:06}", sub / 1'000);
  return out + fmt::format(".{:09}", sub);
}

}  // namespace

std::string date_text(date::year_month_day ymd) {
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()));
}

std::optional<SysMs> zone_instant(date::local_time<milliseconds> local,
                                  std::string_view zone_name) {
  const date::time_zone* zone = find_time_zone(zone_name);
  if (!zone) return std::nullopt;
  date::local_info info = zone->get_info(floor<seconds>(local));
  // A wall-clock time skipped or repeated by a clock change has no single instant. For a unique
  // one, info.first holds the offset in force: local 00:00 at -5 h becomes 05:00 UTC.
  if (info.result != date::local_info::unique) return std::nullopt;
  return SysMs{local.time_since_epoch() - duration_cast<milliseconds>(info.first.offset)};
}

tl::expected<date::year_month_day, std::string> parse_date(std::string_view text) {
  std::size_t pos = 0;
  auto y = read_number(text, pos, 4, 4);
  if (!y) return tl::unexpected(y.error());
  if (auto d = read_dash(text, pos); !d) return tl::unexpected(d.error());
  auto m = read_number(text, pos, 1, 2);
  if (!m) return tl::unexpected(m.error());
  if (auto d = read_dash(text, pos); !d) return tl::unexpected(d.error());
  auto d = read_number(text, pos, 1, 2);
  if (!d) return tl::unexpected(d.error());
  // The day takes at most two digits, so "2024-03-051" arrives here with its last '1' unread.
  if (pos != text.size()) return tl::unexpected(std::string("trailing input"));
  date::year_month_day ymd{date::year(static_cast<int>(*y)), date::month(*m), date::day(*d)};
  // The digits may still name no real day, such as month 13 or 2024-02-30.
  if (!ymd.ok()) return tl::unexpected(std::string("input is out of range"));
  return ymd;
}

date::year_month_day default_from_day(date::year_month_day local_today, SysMs now,
                                      std::string_view zone_name) {
  const date::time_zone* zone = find_time_zone(zone_name);
  if (!zone) return local_today;
  date::year_month_day zone_today(floor<date::days>(zone->to_local(now)));
  // At 08:00 on 6 March in Tokyo it is still 5 March in New York, so the 5th is taken. At 22:00 on
  // the 5th in Los Angeles New York already has the 6th, and the local 5th stays.
  return std::min(local_today, zone_today);
}

tl::expected<DateRange, std::string> compute_range(const std::optional<std::string>& from,
                                                   const std::optional<std::string>& to,
                                                   date::year_month_day local_today, SysMs now,
                                                   std::string_view zone) {
  date::year_month_day from_day = default_from_day(local_today, now, zone);
  std::string from_text = from ? *from : date_text(from_day);
  if (from) {
    auto parsed = parse_date(*from);
    if (!parsed)
      return tl::unexpected(
          fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)", *from, parsed.error()));
    from_day = *parsed;
  }
  // A start without a single midnight in the zone is an error, unlike the end below, because there
  // is no other start to fall back on.
  auto from_instant = zone_instant(date::local_days(from_day) + milliseconds(0), zone);
  if (!from_instant)
    return tl::unexpected(fmt::format("Failed to convert date '{}' to ET", from_text));

  SysMs to_instant = now;
  if (to) {
    auto parsed = parse_date(*to);
    if (!parsed) return tl::unexpected(fmt::format("Invalid date '{}': {}", *to, parsed.error()));
    auto end_of_day =
        date::local_days(*parsed) + hours(23) + minutes(59) + seconds(59) + milliseconds(999);
    // `to_instant` keeps `now` when the conversion yields nothing. Otherwise the day's last
    // millisecond is the bound: 2024-03-05 in New York ends at 04:59:59.999 UTC on the 6th.
    if (auto instant = zone_instant(end_of_day, zone)) to_instant = *instant;
  }
  return DateRange{from_instant->time_since_epoch().count(), to_instant.time_since_epoch().count()};
}

std::string format_utc_bound(std::int64_t ms) {
  // Stay inside the calendar's years (-32767..32767) before converting to days.
  constexpr std::int64_t kLimitMs = 11'000'000LL * 86'400'000LL;
  // 11,000,000 days are roughly 30,100 years on either side of 1970, which stays within the
  // calendar's years.
  if (ms < -kLimitMs || ms > kLimitMs) return "";
  SysMs t{milliseconds(ms)};
  // floor rounds towards the past, so -1 ms falls on 1969-12-31 with 23:59:59.999 left over, not
  // on a negative time of day.
  auto day = floor<date::days>(t);
  date::year_month_day ymd(day);
  if (!ymd.ok()) return "";
  return format_date_time(ymd, t - day) + " UTC";
}

std::string format_eastern(SysMs t) {
  const date::time_zone* zone = find_time_zone(kEasternZone);
  if (!zone) return "";
  // Offset and abbreviation come from the same lookup, so the printed time and its label agree on
  // both sides of a clock change.
  date::sys_info info = zone->get_info(t);
  auto local = t + duration_cast<milliseconds>(info.offset);
  auto day = floor<date::days>(local);
  return format_date_time(date::year_month_day(day), local - day) + " " + info.abbrev;
}

LocalNow local_now(std::chrono::system_clock::time_point now) {
  const seconds offset = local_utc_offset(now);
  LocalNow out;
  out.utc_offset = offset;
  // Adding the offset to the UTC count gives the wall-clock reading; the same offset is stored
  // beside it for format_with_offset to print.
  out.time = date::local_time<nanoseconds>(duration_cast<nanoseconds>(now.time_since_epoch()) +
                                           duration_cast<nanoseconds>(offset));
  return out;
}

std::string format_with_offset(const LocalNow& now) {
  auto day = floor<date::days>(now.time);
  long long off = now.utc_offset.count();
  // The sign is taken before the value is made positive, so that it survives an hour part of zero:
  // -1800 s prints as "-00:30".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return format_date_time(date::year_month_day(day), now.time - day) +
         fmt::format(" {}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

date::year_month_day local_today(std::chrono::system_clock::time_point now) {
  return date::year_month_day(floor<date::days>(local_now(now).time));
}

}  // namespace larkdesk::cli
