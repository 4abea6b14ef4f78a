/*
 * Pairs each exported libdbus-1 name with the address of its member function pointer.
 */
#include "dbus_library.hpp"

namespace larkdesk {

std::vector<LibraryFunction> DbusLibrary::bindings() {
  return {
#define LARKDESK_DBUS_BINDING(name) {"dbus_" #name, &name},
      LARKDESK_DBUS_FUNCTIONS(LARKDESK_DBUS_BINDING)
#undef LARKDESK_DBUS_BINDING
  };
}

}  // namespace larkdesk
