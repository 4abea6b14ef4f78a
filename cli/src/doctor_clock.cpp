#include "doctor_clock.hpp"

#include <date/date.h>

#include <array>

namespace larkdesk::cli {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// The decimal value of text[at, at + width), or -1 when any of it is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": every field at a fixed place.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  bool weekday = false;
  for (std::string_view d : kDays) weekday = weekday || text.substr(0, 3) == d;
  unsigned month = 0;
  for (unsigned m = 0; m < kMonths.size(); ++m)
    if (text.substr(8, 3) == kMonths[m]) month = m + 1;
  const int day = digits(text, 5, 2), year = digits(text, 12, 4), hour = digits(text, 17, 2),
            minute = digits(text, 20, 2), second = digits(text, 23, 2);
  if (!weekday || month == 0 || day < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  const date::year_month_day ymd{date::year(year), date::month(month),
                                 date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

std::chrono::seconds clock_offset(std::chrono::system_clock::time_point server,
                                  std::chrono::system_clock::time_point local) {
  // The header drops the fraction of its second: compare whole seconds, rounded to the nearest.
  return std::chrono::round<std::chrono::seconds>(server - local);
}

}  // namespace larkdesk::cli
