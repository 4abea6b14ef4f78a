#include "secret/dbus_library.hpp"

#include <dlfcn.h>

namespace larkdesk {
namespace {

struct Loaded {
  DbusLibrary api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  void* handle = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    l.error = std::string("cannot load libdbus-1: ") + (why ? why : "unknown reason");
    return l;
  }
  // The handle stays open for the life of the process.
#define LARKDESK_DBUS_RESOLVE(name)                              \
  if (void* symbol = ::dlsym(handle, "dbus_" #name))             \
    l.api.name = reinterpret_cast<decltype(l.api.name)>(symbol); \
  else {                                                         \
    l.error = "libdbus-1 has no dbus_" #name;                    \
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
