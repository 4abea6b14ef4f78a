#pragma once
// The desktop secret store over D-Bus: a client of the freedesktop Secret Service
// (org.freedesktop.secrets on the session bus), for instance gnome-keyring-daemon.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "secret_store.hpp"

namespace larkdesk {

struct SecretServiceOptions {
  /// Longest wait for one method call.
  std::chrono::milliseconds call_timeout{10'000};
  /// Longest wait for the user to answer an unlock prompt.
  std::chrono::milliseconds prompt_timeout{120'000};
  /// False forces the "plain" transport (tests of the encrypted one compare against it).
  bool encrypt = true;
  /// Alias of the collection that write() puts items into (created when missing).
  std::string collection_alias = "default";
  /// The time both waits are counted on. Never null; outlives the store.
  Clock* clock = &real_clock();
};

/// SecretStore over the Secret Service. Entries are items with the attributes
/// service = "larkdesk", username = entry name, target = "default".
///  - read: searches all collections, unlocks a locked match (answering a prompt when the
///    service asks for one), and needs exactly one match (none: NoEntry; several: Other).
///  - write: replaces the secret of the one item with the same attributes, in whichever
///    collection it is (unlocking it as read does); without one, creates the item in the
///    "default" collection (creating that collection when it is missing); several matching
///    items are an error (Other), as for read.
/// Connects to the session bus on first use over a private connection, opens one session
/// (encrypted with "dh-ietf1024-sha256-aes128-cbc-pkcs7"; "plain" only when the service does
/// not offer it) and keeps both until destroyed. An unreachable bus or service, a locked
/// collection or a dismissed or unanswered prompt is NoStorageAccess; any other failure is
/// Other. Secrets are never logged; buffers that held them are wiped where this code owns
/// them. Not thread-safe: one thread at a time.
class SecretServiceStore : public SecretStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options = {});
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  SecretResult<std::string> read(std::string_view name) override;
  SecretResult<void> write(std::string_view name, std::string_view secret) override;

  /// The transport algorithm of the open session ("dh-ietf1024-sha256-aes128-cbc-pkcs7" or
  /// "plain"); empty before the first use.
  std::string session_algorithm() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The store the program uses: a SecretServiceStore with the default options.
std::unique_ptr<SecretStore> make_secret_service_store();

}  // namespace larkdesk
