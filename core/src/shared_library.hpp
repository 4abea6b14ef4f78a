#pragma once
// Shared libraries opened on first use (dlopen) instead of at program start.

#include <string>
#include <string_view>

namespace larkdesk {

/// A shared library opened for the life of the process, or the reason it could not be.
struct SharedLibrary {
  void* handle = nullptr;
  std::string what;   ///< how errors name the library
  std::string error;  ///< set when the library could not be opened or a symbol was not found

  /// The address of `name`; nullptr (and `error` set) when the library does not have it.
  void* symbol(const char* name);
};

/// Opens `soname` with every symbol bound now and kept to itself; `what` names the library in
/// errors: "cannot load {what}: {reason}", "{what} has no {name}".
SharedLibrary open_shared_library(const char* soname, std::string_view what);

}  // namespace larkdesk
