#pragma once
// D-Bus messages as the Secret Service client builds and reads them: owned messages, failures as
// D-Bus reports them, and the append and read steps for the argument types the client uses.
// Everything here needs libdbus-1 loaded (dbus_library() answered) before it runs.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus_library.hpp"

namespace larkdesk {

/// libdbus-1's entry points. Call only after dbus_library() found the library (a message or an
/// error exists only after that).
inline const DbusLibrary& dbus() { return *dbus_library(); }

/// An owned message: unreferenced when dropped.
struct MessageDeleter {
  void operator()(DBusMessage* m) const { dbus().message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

/// A failed call as D-Bus reports it.
struct CallFailure {
  std::string name;
  std::string message;
};

/// A DBusError that frees itself; failure() reads it, or `fallback` when libdbus set none.
class ScopedDbusError {
 public:
  ScopedDbusError() { dbus().error_init(&e_); }
  ~ScopedDbusError() { dbus().error_free(&e_); }
  ScopedDbusError(const ScopedDbusError&) = delete;
  ScopedDbusError& operator=(const ScopedDbusError&) = delete;
  DBusError* get() { return &e_; }
  CallFailure failure(std::string_view fallback) const {
    if (!dbus().error_is_set(&e_)) return {"", std::string(fallback)};
    return {e_.name ? e_.name : "", e_.message ? e_.message : std::string(fallback)};
  }

 private:
  DBusError e_;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// ---- Message building: each returns false when libdbus ran out of memory; a container it
// opened is then abandoned. ----

/// Appends a text (type "s").
bool append_string(DBusMessageIter* it, const char* s);
/// Appends an object path (type "o").
bool append_path(DBusMessageIter* it, const char* s);
/// Appends `len` bytes from `data` as "ay"; `data` may be null when `len` is 0.
bool append_bytes(DBusMessageIter* it, const unsigned char* data, size_t len);
/// Appends object paths as "ao".
bool append_paths(DBusMessageIter* it, const std::vector<std::string>& paths);
/// Appends an attribute dictionary ("a{ss}").
bool append_attributes(DBusMessageIter* it, const Attributes& attrs);
/// Appends one {sv} entry of a property dictionary whose value is a text.
bool append_text_property(DBusMessageIter* dict, const char* key, const char* value);
/// Appends one {sv} entry of a property dictionary whose value is an attribute dictionary.
bool append_attributes_property(DBusMessageIter* dict, const char* key, const Attributes& attrs);

// ---- Reply reading: the caller has checked the reply's signature, so `it` is at an argument of
// the type read. ----

/// The text or object path at `it` ("" when libdbus gives none).
std::string read_string(DBusMessageIter* it);
/// The object paths of the "ao" at `it`.
std::vector<std::string> read_paths(DBusMessageIter* it);
/// The bytes of the "ay" at `it`; empty for an array of another element type.
std::vector<unsigned char> read_bytes(DBusMessageIter* it);

}  // namespace larkdesk
