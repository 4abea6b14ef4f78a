#pragma once
// The connection to the session bus the Secret Service client talks over, and its blocking
// method calls. libdbus-1 must be loaded (dbus_library() answered) before any of these runs.

#include <chrono>
#include <string>
#include <tl/expected.hpp>

#include "clock.hpp"
#include "dbus_message.hpp"

namespace larkdesk {

/// Sends `msg` on `c` and waits up to `timeout_ms` for its reply. The reply when its signature is
/// `signature`; otherwise the failure: D-Bus's error reply or time-out, or a reply of another
/// signature. Blocks the calling thread; one thread at a time per connection.
tl::expected<Message, CallFailure> call_on(DBusConnection* c, const Message& msg,
                                           const char* signature, int timeout_ms);

/// A private connection to the session bus named by DBUS_SESSION_BUS_ADDRESS as it is now
/// (libdbus's own lookup remembers the first address it saw for the life of the process);
/// without the variable, the per-user bus, or else libdbus's default discovery. libdbus would
/// wait for the bus's authentication without a limit inside dbus_bus_register, so it and the
/// registration are driven here within the call time-out: a bus that accepts the connection and
/// then says nothing is an error, not a hang: each step waits at most `call_timeout`, counted on
/// `clock`. Returns a
/// registered connection the caller owns (close and unref it), or null on failure, when `why`
/// says what went wrong if `err` does not.
DBusConnection* open_session_bus(DBusError* err, std::string& why,
                                 std::chrono::milliseconds call_timeout,
                                 Clock& clock = real_clock());

}  // namespace larkdesk
