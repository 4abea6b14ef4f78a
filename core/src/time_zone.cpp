/*
 * Looks up a time zone by name and gives null for an empty or unknown one.
 */
#include "time_zone.hpp"

#include <date/tz.h>

#include <exception>

namespace larkdesk {

const date::time_zone* find_time_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace larkdesk
