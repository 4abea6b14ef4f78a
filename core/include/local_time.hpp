#pragma once
// The computer's local time zone, as the C library knows it.

#include <chrono>

namespace larkdesk {

/// How far local time is ahead of UTC at `t`: the C library's local zone (TZ, else
/// /etc/localtime). Zero when the zone cannot be read.
std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point t);

}  // namespace larkdesk
