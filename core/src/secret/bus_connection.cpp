/*
 * Finds the session bus, opens a private connection to it and takes that connection through
 * authentication and registration, then serves blocking method calls on it. The address comes from
 * the environment variable, else from the socket in the user's runtime directory, and only without
 * either is libdbus left to look for itself. The Hello that registers the connection goes through
 * the same call helper as later requests, so a D-Bus error and a reply of the wrong shape are
 * found in one place.
 */
#include "bus_connection.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace larkdesk {

namespace {

/// The per-user bus that libdbus's default discovery tries first: the socket "bus" in
/// XDG_RUNTIME_DIR, when it is a socket of this user's.
std::optional<std::string> user_bus_address() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value counts as no runtime directory, and the caller falls back to
  // libdbus's discovery.
  if (dir == nullptr || *dir != '/') return std::nullopt;
  std::string path = std::string(dir) + "/bus";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  // A D-Bus address writes every byte other than these as %XX.
  std::string out = "unix:path=";
  // The byte is unsigned so that one above 0x7f still formats as two hex digits; a space becomes
  // %20.
  for (unsigned char ch : path) {
    const bool plain = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= 'a' && ch <= 'z') ||
                       std::string_view("-_/.*").find(ch) != std::string_view::npos;
    if (plain)
      out += static_cast<char>(ch);
    else
      out += fmt::format("%{:02x}", ch);
  }
  return out;
}

}  // namespace

tl::expected<Message, CallFailure> call_on(DBusConnection* c, const Message& msg,
                                           const char* signature, int timeout_ms) {
  ScopedDbusError err;
  DBusMessage* raw =
      dbus().connection_send_with_reply_and_block(c, msg.get(), timeout_ms, err.get());
  if (!raw) return tl::unexpected(err.failure("no reply"));
  Message reply(raw);
  // Refusing another signature here lets callers step through the arguments by position.
  if (!dbus().message_has_signature(raw, signature))
    return tl::unexpected(CallFailure{
        "", fmt::format("unexpected reply to {}: signature {}",
                        dbus().message_get_member(msg.get()), dbus().message_get_signature(raw))});
  return reply;
}

DBusConnection* open_session_bus(DBusError* err, std::string& why,
                                 std::chrono::milliseconds call_timeout, Clock& clock) {
  std::string address;
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') {
    address = a;
  } else if (auto user_bus = user_bus_address()) {
    address = std::move(*user_bus);
  } else {
    // libdbus authenticates and registers this connection itself, so the steps below do not apply
    // to it.
    return dbus().bus_get_private(DBUS_BUS_SESSION, err);
  }
  DBusConnection* c = dbus().connection_open_private(address.c_str(), err);
  // Here `err` holds the reason and `why` keeps the caller's text; the failures below set `why`
  // alone.
  if (!c) return nullptr;
  // libdbus wants a private connection closed before its last reference is dropped.
  auto drop = [c]() -> DBusConnection* {
    dbus().connection_close(c);
    dbus().connection_unref(c);
    return nullptr;
  };
  const auto deadline = clock.now() + call_timeout;
  while (!dbus().connection_get_is_authenticated(c)) {
    if (!dbus().connection_get_is_connected(c)) {
      why = "the session bus closed the connection before authenticating it";
      return drop();
    }
    // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and does not count as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(clock.blocking_slice(deadline)).count();
    if (left <= 0) {
      why = fmt::format("the session bus did not authenticate the connection within {} ms",
                        call_timeout.count());
      return drop();
    }
    dbus().connection_read_write(c, static_cast<int>(left));
  }
  // dbus_bus_register would wait up to libdbus's default of 25 s for the answer to Hello;
  // the same call is made here within the call time-out, its answer recorded as it would.
  Message hello(dbus().message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "Hello"));
  if (!hello) {
    why = "out of memory";
    return drop();
  }
  auto name = call_on(c, hello, "s", static_cast<int>(call_timeout.count()));
  if (!name) {
    why = name.error().message;
    return drop();
  }
  DBusMessageIter it;
  dbus().message_iter_init(name->get(), &it);
  if (!dbus().bus_set_unique_name(c, read_string(&it).c_str())) {
    why = "out of memory";
    return drop();
  }
  return c;
}

}  // namespace larkdesk
