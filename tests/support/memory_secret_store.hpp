#pragma once
// An in-memory SecretStore for tests: entries in a map, failures injected per entry name.

#include <map>
#include <string>
#include <string_view>

#include "secret_store.hpp"

namespace larkdesk::testing {

class MemorySecretStore : public SecretStore {
 public:
  std::map<std::string, std::string, std::less<>> entries;
  /// Reading / writing an entry named here fails with the given error.
  std::map<std::string, SecretError, std::less<>> read_errors;
  std::map<std::string, SecretError, std::less<>> write_errors;
  int reads = 0;
  int writes = 0;

  SecretResult<std::string> read(std::string_view name) override {
    ++reads;
    if (auto e = read_errors.find(name); e != read_errors.end()) return tl::unexpected(e->second);
    auto it = entries.find(name);
    if (it == entries.end())
      return tl::unexpected(
          SecretError{SecretErrorKind::NoEntry, "No matching entry found in secure storage"});
    return it->second;
  }

  SecretResult<void> write(std::string_view name, std::string_view secret) override {
    ++writes;
    if (auto e = write_errors.find(name); e != write_errors.end()) return tl::unexpected(e->second);
    entries[std::string(name)] = std::string(secret);
    return {};
  }
};

}  // namespace larkdesk::testing
