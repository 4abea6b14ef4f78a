/*
 * Finds the broker credentials, taking a complete session pair first and the secret store
 * otherwise. The store is read username first, and the first failed read ends the load with a
 * config error; a username failure also carries the advice chosen by credentials_hint.
 */
#include "secret_store.hpp"

#include <fmt/format.h>

namespace larkdesk {

const char* credentials_hint(SecretErrorKind kind) {
  switch (kind) {
    case SecretErrorKind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case SecretErrorKind::NoStorageAccess:
      return "No keyring backend available. Make sure gnome-keyring-daemon (or another Secret "
             "Service provider) is running and that larkdesk-cli was built with secret-store "
             "support.";
    // Breaks to the general advice below, which also covers a value outside the enumerators.
    case SecretErrorKind::Other:
      break;
  }
  return "Check that your OS keyring service is running.";
}

Result<Credentials> load_credentials(const std::optional<std::string>& session_username,
                                     const std::optional<std::string>& session_password,
                                     SecretStore& store) {
  // Credentials handed over at run time win, but only as a pair.
  if (session_username && session_password)
    return Credentials{*session_username, *session_password};

  // A lone session username or password is ignored here, so the two halves never come from
  // different sources.
  auto username = store.read("username");
  if (!username)
    return fail(Error::config(fmt::format("Failed to load credentials: {} \u2014 {}",
                                          username.error().description,
                                          credentials_hint(username.error().kind))));
  auto password = store.read("password");
  if (!password)
    return fail(Error::config(
        fmt::format("Failed to load password from keyring: {}", password.error().description)));
  return Credentials{std::move(*username), std::move(*password)};
}

}  // namespace larkdesk
