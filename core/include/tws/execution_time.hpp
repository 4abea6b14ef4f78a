#pragma once
// The times TWS writes on executions, and the gateway's own zone that some of them are written
// in. Pure functions; every failure is an Error::io that quotes the text it could not read.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace larkdesk::tws {

/// How far the gateway's wall clock is ahead of UTC, told from the connection time of the
/// handshake ("yyyymmdd hh:mm:ss" and a zone name, which is treated as opaque: TWS writes
/// abbreviations, long names or localized text there) against the calendar time at which the
/// client received it, rounded to the quarter hour. Nothing when the text does not begin with
/// that date and time, or when the difference is no zone's offset (more than 14 hours): a
/// gateway whose clock, or whose text, cannot be trusted for the zone.
std::optional<std::chrono::minutes> gateway_utc_offset(
    std::string_view connection_time, std::chrono::system_clock::time_point received_at);

/// The instant of an execution's time, in the forms TWS writes:
///   "yyyymmdd-hh:mm:ss"             UTC;
///   "yyyymmdd  hh:mm:ss ZONE"       local time of ZONE, a name of the time-zone database
///                                   (one space between date and time is accepted too);
///   "yyyymmdd  hh:mm:ss"            local time of the gateway: UTC + `gateway_offset`.
/// Fails, naming the text, for any other form, an impossible date or time, a zone the database
/// does not know, and a time without zone when the gateway's offset is unknown.
Result<std::chrono::sys_seconds> parse_execution_time(
    std::string_view text, std::optional<std::chrono::minutes> gateway_offset);

/// "yyyymmdd-hh:mm:ss" in UTC: the form of reqExecutions' filter time.
std::string execution_filter_time(std::chrono::sys_seconds t);

}  // namespace larkdesk::tws
