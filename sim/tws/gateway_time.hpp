#pragma once
// The simulated gateway's clock texts: its local zone (the scenario's "timeZone", made the
// process's zone), the connection time of the handshake, and execution times in the forms TWS
// writes them.

#include <cstdint>
#include <optional>
#include <string>

namespace ibgw {

/// Makes `zone` (a name of the system's time-zone database) the local zone of the process.
/// False when the database has no such zone.
bool set_gateway_zone(const std::string& zone);

/// "yyyymmdd hh:mm:ss ZZZ": now in the local zone, with its abbreviation, as TWS greets.
std::string connection_time_now();

/// Seconds since the epoch of "yyyymmdd-hh:mm:ss" (UTC); nothing for another text.
std::optional<std::int64_t> parse_utc_time(const std::string& text);

/// Seconds since the epoch now.
std::int64_t epoch_seconds_now();

/// The execution time `t` in `form`: "utc" gives "yyyymmdd-hh:mm:ss" in UTC; "zone" gives
/// "yyyymmdd  hh:mm:ss" in the local zone followed by a space and `zone`; "gateway" gives the
/// local time alone. Nothing for another form.
std::optional<std::string> execution_time_text(std::int64_t t, const std::string& form,
                                               const std::string& zone);

}  // namespace ibgw
