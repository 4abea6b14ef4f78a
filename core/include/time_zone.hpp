#pragma once
// Zones of the time-zone database (tzdata), by name.

#include <string_view>

namespace date {
class time_zone;
}

namespace larkdesk {

/// The zone the database names `name` ("America/New_York"); null when it names none or the
/// database cannot be read.
const date::time_zone* find_time_zone(std::string_view name);

}  // namespace larkdesk
