#pragma once
// Credentials written in the configuration file: held only as long as needed, wiped when
// released, and moved into the secret store with the file rewritten without them.

#include <filesystem>
#include <optional>
#include <string>

namespace larkdesk {

struct Config;
class SecretStore;

/// Overwrites a buffer that held a secret before it is released: its whole capacity, so a text
/// moved out of a short string's inline buffer leaves nothing behind either. Leaves `s` empty.
void wipe_secret(std::string& s);

/// The user name and password as the file wrote them (absent when the file has none). Wiped
/// when destroyed; move-only.
struct FileCredentials {
  std::optional<std::string> username;
  std::optional<std::string> password;

  FileCredentials() = default;
  FileCredentials(FileCredentials&&) = default;
  FileCredentials& operator=(FileCredentials&&) = default;
  ~FileCredentials();

  bool any() const { return username || password; }
};

/// When the file holds both a non-empty user name and password: writes them to `store` and
/// rewrites `path` from `config` (which holds no credentials). Never fails the load: a failing
/// store is silent and leaves the file as it was; when the credentials were stored but the file
/// could not be rewritten, returns the warning that names the file and the reason.
std::optional<std::string> move_credentials_into_store(const FileCredentials& credentials,
                                                       const Config& config,
                                                       const std::filesystem::path& path,
                                                       SecretStore& store);

}  // namespace larkdesk
