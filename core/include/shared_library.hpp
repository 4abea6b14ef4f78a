#pragma once
// Shared libraries that only some runs need (libcurl, libdbus-1), opened on first use (dlopen)
// instead of at program start, each with a table of the functions the program calls in it.

#include <span>
#include <string>
#include <vector>

namespace larkdesk {

/// One entry of a library's table: the function's name in the library and the function pointer,
/// of the function's own type, that receives its address.
struct LibraryFunction {
  const char* name;
  void* pointer;  ///< the address of that function pointer
};

/// Opens `soname` for the life of the process (every symbol bound now and kept to itself) and
/// stores the address of each of `functions` in its pointer. Empty on success; otherwise the
/// reason, naming the library `what`: "cannot load {what}: {reason}" or "{what} has no {name}".
std::string open_shared_library(const char* soname, const char* what,
                                std::span<const LibraryFunction> functions);

/// The table of a library opened on first use. `Table` is a struct of function pointers that
/// names its library (`kSoname`, and `kWhat` for errors) and lists its members with the
/// functions they hold (`std::vector<LibraryFunction> bindings()`).
template <typename Table>
class SharedLibrary {
 public:
  /// The table, filled on the first call of either function (thread-safe: later and concurrent
  /// calls give the first answer). Nullptr when the library or one of the functions cannot be
  /// found.
  static const Table* functions() {
    const Opened& o = opened();
    return o.error.empty() ? &o.table : nullptr;
  }
  /// Why `functions()` is nullptr; empty when it is not.
  static const std::string& error() { return opened().error; }

 private:
  struct Opened {
    Table table{};
    std::string error;
  };
  static const Opened& opened() {
    static const Opened once = [] {
      Opened o;
      o.error = open_shared_library(Table::kSoname, Table::kWhat, o.table.bindings());
      return o;
    }();
    return once;
  }
};

}  // namespace larkdesk
