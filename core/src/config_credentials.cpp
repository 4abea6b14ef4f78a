/*
 * Wipes credentials read from the configuration file and moves them into the secret store, which
 * must hold both before the file is rewritten.
 */
#include "config_credentials.hpp"

#include <fmt/format.h>

#include "config.hpp"
#include "secret_store.hpp"

namespace larkdesk {

void wipe_secret(std::string& s) {
  s.resize(s.capacity());
  // The resize stays within the capacity, so nothing is reallocated; volatile keeps the compiler
  // from dropping writes to memory that is not read again.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

FileCredentials::~FileCredentials() {
  if (username) wipe_secret(*username);
  if (password) wipe_secret(*password);
}

std::optional<std::string> move_credentials_into_store(const FileCredentials& credentials,
                                                       const Config& config,
                                                       const std::filesystem::path& path,
                                                       SecretStore& store) {
  const auto& [username, password] = credentials;
  if (!username || !password || username->empty() || password->empty()) return std::nullopt;
  // If the user name is stored but the password fails, the file is not touched and still holds the
  // complete pair.
  if (!store.write("username", *username) || !store.write("password", *password))
    return std::nullopt;
  auto saved = config.save(path);
  if (saved) return std::nullopt;
  // Nothing is lost, but the user must know the plain-text copy is still there.
  return fmt::format(
      "Warning: could not rewrite {} without the credentials ({}); it still holds the "
      "plain-text user name and password, which are now also in the secret store",
      path.string(), saved.error().text());
}

}  // namespace larkdesk
