/*
 * Gives text forms for shared types: names for short locate states, and ISO 8601 UTC times for
 * millisecond timestamps. The time is written digit by digit into the fixed buffer of IsoTimeText,
 * which epoch_ms_to_iso copies into a string for callers that want one.
 */
#include "types.hpp"

#include <date/date.h>

#include <chrono>
#include <cstdint>

namespace larkdesk {

const char* to_string(ShortLocateStatus s) {
  switch (s) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  return "?";
}

// ---- times -------------------------------------------------------------------------------

namespace {

/// Writes `v` (0 <= v < 100) as two digits.
char* put2(char* p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace

std::string epoch_ms_to_iso(std::int64_t ms) {
  return std::string(epoch_ms_to_iso_text(ms).view());
}

IsoTimeText epoch_ms_to_iso_text(std::int64_t ms) {
  IsoTimeText out;
  // Floor division by hand: the chrono conversions would overflow for extreme inputs.
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t day = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  // Division truncates toward zero, so times before 1970 need a step back: -1 ms becomes day -1
  // with 86399999 ms, or 1969-12-31T23:59:59Z.
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    --day;
  }
  constexpr std::int64_t kFirstDay =
      date::sys_days(date::year::min() / date::January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay =
      date::sys_days(date::year::max() / date::December / 31).time_since_epoch().count();
  // Beyond the years that date::year can hold, `out` goes back as constructed. The limit also
  // bounds the year's digits below.
  if (day < kFirstDay || day > kLastDay) return out;

  // The civil date of a day count (proleptic Gregorian, as date::year_month_day computes it).
  const std::int64_t z = day + 719468;
  // An era is 400 years, or 146097 days. Day 0 gives era 4, day 135080 of it, year 369 and day 306
  // of that year, so mp is 10: January 1st. January and February belong to the next civil year,
  // hence 1600 + 369 + 1 = 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  const auto secs = static_cast<unsigned>(ms_of_day / 1000);

  // "%Y" writes at least four digits after the sign of a negative year.
  char* p = out.data;
  if (y < 0) *p++ = '-';
  auto year = static_cast<unsigned>(y < 0 ? -y : y);
  char digits[8];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse after the padding, so year 33
  // reads "0033".
  do {
    digits[n++] = static_cast<char>('0' + year % 10);
    year /= 10;
  } while (year != 0);
  for (int pad = n; pad < 4; ++pad) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  *p++ = '-';
  p = put2(p, m);
  *p++ = '-';
  p = put2(p, d);
  *p++ = 'T';
  p = put2(p, secs / 3600);
  *p++ = ':';
  p = put2(p, secs / 60 % 60);
  *p++ = ':';
  p = put2(p, secs % 60);
  *p++ = 'Z';
  out.size = static_cast<std::size_t>(p - out.data);
  return out;
}

}  // namespace larkdesk
