#pragma once
// The local clock against a server's: the offset read from the HTTP Date header of an answer.

#include <chrono>
#include <optional>
#include <string_view>

namespace larkdesk::cli {

/// A larger offset gets a warning: order-history days and locate expiry times are read against
/// the local clock, and a Date header is exact to the second only.
inline constexpr std::chrono::seconds kClockTolerance{5};

/// The time of an HTTP date in its one current form, IMF-fixdate ("Sun, 06 Nov 1994 08:49:37
/// GMT"), checked field by field (the weekday's name included, not its agreement with the date);
/// nothing for any other text.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

/// The server's time minus the local one, in whole seconds: `server` as its Date header gave it,
/// `local` when the answer arrived.
std::chrono::seconds clock_offset(std::chrono::system_clock::time_point server,
                                  std::chrono::system_clock::time_point local);

}  // namespace larkdesk::cli
