#include "shared_library.hpp"

#include <dlfcn.h>

#include <cstring>

namespace larkdesk {

std::string open_shared_library(const char* soname, const char* what,
                                std::span<const LibraryFunction> functions) {
  // The handle is never closed: the library stays for the life of the process.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::string("cannot load ") + what + ": " + (why ? why : "unknown reason");
  }
  for (const LibraryFunction& f : functions) {
    void* address = ::dlsym(handle, f.name);
    if (!address) return std::string(what) + " has no " + f.name;
    // POSIX: the address dlsym gives for a function is that function's pointer, bit for bit.
    static_assert(sizeof address == sizeof(void (*)()));
    std::memcpy(f.pointer, &address, sizeof address);
  }
  return {};
}

}  // namespace larkdesk
