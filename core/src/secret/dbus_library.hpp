#pragma once
// libdbus-1, opened on first use instead of at program start: libdbus-1 and the libraries it
// needs are loaded only by the runs that read or write the secret store.

#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "shared_library.hpp"

namespace larkdesk {

// The libdbus-1 functions the Secret Service client calls, by name without "dbus_".
// clang-format off
#define LARKDESK_DBUS_FUNCTIONS(X) \
  X(bus_add_match) \
  X(bus_get_private) \
  X(bus_remove_match) \
  X(bus_set_unique_name) \
  X(connection_close) \
  X(connection_flush) \
  X(connection_get_is_authenticated) \
  X(connection_get_is_connected) \
  X(connection_open_private) \
  X(connection_pop_message) \
  X(connection_read_write) \
  X(connection_send) \
  X(connection_send_with_reply_and_block) \
  X(connection_set_exit_on_disconnect) \
  X(connection_unref) \
  X(error_free) \
  X(error_init) \
  X(error_is_set) \
  X(message_get_member) \
  X(message_get_path) \
  X(message_get_signature) \
  X(message_has_signature) \
  X(message_is_signal) \
  X(message_iter_abandon_container) \
  X(message_iter_append_basic) \
  X(message_iter_append_fixed_array) \
  X(message_iter_close_container) \
  X(message_iter_get_arg_type) \
  X(message_iter_get_basic) \
  X(message_iter_get_element_type) \
  X(message_iter_get_fixed_array) \
  X(message_iter_init) \
  X(message_iter_init_append) \
  X(message_iter_next) \
  X(message_iter_open_container) \
  X(message_iter_recurse) \
  X(message_new_method_call) \
  X(message_set_no_reply) \
  X(message_unref) \
  X(threads_init_default)
// clang-format on

/// The entry points, with libdbus-1's own signatures.
struct DbusLibrary {
  static constexpr const char* kSoname = "libdbus-1.so.3";
  static constexpr const char* kWhat = "libdbus-1";
#define LARKDESK_DBUS_MEMBER(name) decltype(&::dbus_##name) name;
  LARKDESK_DBUS_FUNCTIONS(LARKDESK_DBUS_MEMBER)
#undef LARKDESK_DBUS_MEMBER
  std::vector<LibraryFunction> bindings();
};

/// Opens libdbus-1 and resolves its entry points on the first call (thread-safe; later calls
/// return the same answer). Nothing when the library or one of the functions cannot be found;
/// the reason is then in `dbus_library_error()`.
inline const DbusLibrary* dbus_library() { return SharedLibrary<DbusLibrary>::functions(); }
inline const std::string& dbus_library_error() { return SharedLibrary<DbusLibrary>::error(); }

}  // namespace larkdesk
