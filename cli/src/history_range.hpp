#pragma once
// The date range of `order-history` in America/New_York calendar days, and the date-time texts
// of the history commands' progress lines. Pure functions but for the zone database lookups.

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace larkdesk::cli {

inline constexpr std::string_view kEasternZone = "America/New_York";

using SysMs = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

/// Parses a "%Y-%m-%d" calendar date: four-digit year, one- or two-digit month and day, nothing
/// before or after. The error is the reason in one short phrase ("input is out of range", ...).
tl::expected<date::year_month_day, std::string> parse_date(std::string_view text);

/// An order-history request range, in milliseconds since 1970-01-01 UTC.
struct DateRange {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  friend bool operator==(const DateRange&, const DateRange&) = default;
};

/// The day a range without a start begins: the computer's local day, or America/New_York's own
/// day when the local one is already later (east of New York in its evening), so the range never
/// starts in the future. `zone` replaces America/New_York in tests.
date::year_month_day default_from_day(date::year_month_day local_today, SysMs now,
                                      std::string_view zone = kEasternZone);

/// from: `from` (or `default_from_day`) at 00:00:00 America/New_York; to: `to` at 23:59:59.999
/// America/New_York, or `now` when `to` is absent or that local time is skipped or repeated.
/// The error is the complete message line: "Invalid date '{}': {} (expected YYYY-MM-DD)",
/// "Failed to convert date '{}' to ET" or "Invalid date '{}': {}". `zone` replaces
/// America/New_York in tests (zones whose clocks change at midnight).
tl::expected<DateRange, std::string> compute_range(const std::optional<std::string>& from,
                                                   const std::optional<std::string>& to,
                                                   date::year_month_day local_today, SysMs now,
                                                   std::string_view zone = kEasternZone);

/// "2024-03-05 04:59:59.999 UTC" (the fraction only when the milliseconds are not zero); the
/// empty text when `ms` is outside the calendar's range.
std::string format_utc_bound(std::int64_t ms);

/// The instant as an America/New_York date-time with the zone's abbreviation:
/// "2024-03-10 00:00:00 EST".
std::string format_eastern(SysMs t);

/// A wall-clock reading of the computer's local time zone.
struct LocalNow {
  date::local_time<std::chrono::nanoseconds> time;
  std::chrono::seconds utc_offset{0};
};

/// `now` in the computer's local time zone (the C library's view, TZ included).
LocalNow local_now(std::chrono::system_clock::time_point now);

/// "2024-03-10 12:34:56.789 -04:00": the fraction in 3, 6 or 9 digits, only when not zero.
std::string format_with_offset(const LocalNow& now);

/// The instant at `local` in `zone` when that wall-clock time names exactly one.
std::optional<SysMs> zone_instant(date::local_time<std::chrono::milliseconds> local,
                                  std::string_view zone = kEasternZone);

/// "YYYY-MM-DD".
std::string date_text(date::year_month_day ymd);

/// The calendar day of `now` in the computer's local time zone.
date::year_month_day local_today(std::chrono::system_clock::time_point now);

}  // namespace larkdesk::cli
