/*
 * Tests whether a session bus can be reached by opening a connection and dropping it at once; a
 * library or connection failure comes back as an io error.
 */
#include "secret/session_bus_check.hpp"

#include <string>

#include "bus_connection.hpp"
#include "dbus_library.hpp"
#include "dbus_message.hpp"

namespace larkdesk {

Status check_session_bus(std::chrono::milliseconds call_timeout) {
  if (!dbus_library()) return fail(Error::io(dbus_library_error()));
  dbus().threads_init_default();
  ScopedDbusError err;
  std::string why = "cannot connect to the session bus";
  DBusConnection* conn = open_session_bus(err.get(), why, call_timeout);
  if (!conn) return fail(Error::io(err.failure(why).message));
  // libdbus can end the process when a bus connection drops, so this has to come before the close.
  dbus().connection_set_exit_on_disconnect(conn, FALSE);
  dbus().connection_close(conn);
  dbus().connection_unref(conn);
  return {};
}

}  // namespace larkdesk
