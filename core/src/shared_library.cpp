#include "shared_library.hpp"

#include <dlfcn.h>

namespace larkdesk {

void* SharedLibrary::symbol(const char* name) {
  void* found = handle ? ::dlsym(handle, name) : nullptr;
  if (!found && error.empty()) error = what + " has no " + name;
  return found;
}

SharedLibrary open_shared_library(const char* soname, std::string_view what) {
  SharedLibrary lib;
  lib.what = std::string(what);
  // The handle is never closed: the library stays for the life of the process.
  lib.handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle) {
    const char* why = ::dlerror();
    lib.error = "cannot load " + lib.what + ": " + (why ? why : "unknown reason");
  }
  return lib;
}

}  // namespace larkdesk
