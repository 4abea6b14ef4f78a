#pragma once
// Access to the broker credentials in the desktop secret store. The interface lives in the core;
// the Secret Service client over D-Bus (secret/) implements it, tests use an in-memory one.

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace larkdesk {

enum class SecretErrorKind { NoEntry, NoStorageAccess, Other };

struct SecretError {
  SecretErrorKind kind;
  std::string description;  // one line, the store's own wording
};

template <typename T>
using SecretResult = tl::expected<T, SecretError>;

/// Entries live under service "larkdesk" with attributes service / username = entry name /
/// target = "default". Secrets are held in memory only and never logged.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  /// The secret of entry `name` ("username" or "password").
  virtual SecretResult<std::string> read(std::string_view name) = 0;
  /// Creates the entry or replaces its secret.
  virtual SecretResult<void> write(std::string_view name, std::string_view secret) = 0;
};

struct Credentials {
  std::string username;
  std::string password;
};

/// The hint that follows a failed read of the "username" entry.
const char* credentials_hint(SecretErrorKind kind);

/// The login credentials: the run-time pair (`session_username`, `session_password`) when both
/// are present, otherwise both entries of the store ("Failed to load credentials: {} — {}" /
/// "Failed to load password from keyring: {}").
Result<Credentials> load_credentials(const std::optional<std::string>& session_username,
                                     const std::optional<std::string>& session_password,
                                     SecretStore& store);

}  // namespace larkdesk
