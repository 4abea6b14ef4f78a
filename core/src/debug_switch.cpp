#include "debug_switch.hpp"

#include <cstdlib>

#include "utf8.hpp"

namespace larkdesk {

bool debug_value_enables(const char* value) { return value != nullptr && is_valid_utf8(value); }

bool debug_enabled() {
  // A function-local static: computed by the first caller, every thread agrees on it.
  static const bool enabled = debug_value_enables(std::getenv("LARKDESK_DEBUG"));
  return enabled;
}

}  // namespace larkdesk
