#include "secret/dbus_library.hpp"

#include "shared_library.hpp"

namespace larkdesk {
namespace {

struct Loaded {
  DbusLibrary api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  SharedLibrary lib = open_shared_library("libdbus-1.so.3", "libdbus-1");
#define LARKDESK_DBUS_RESOLVE(name)                              \
  if (void* symbol = lib.symbol("dbus_" #name))                  \
    l.api.name = reinterpret_cast<decltype(l.api.name)>(symbol); \
  else {                                                         \
    l.error = lib.error;                                         \
    return l;                                                    \
  }
  LARKDESK_DBUS_FUNCTIONS(LARKDESK_DBUS_RESOLVE)
#undef LARKDESK_DBUS_RESOLVE
  l.ok = true;
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

const DbusLibrary* dbus_library() { return loaded().ok ? &loaded().api : nullptr; }

const std::string& dbus_library_error() { return loaded().error; }

}  // namespace larkdesk
