#pragma once
// The TOML configuration file and the secret-store entries that hold the broker credentials.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace larkdesk {

enum class BrokerType { Dxtrade, Ibkr };

/// "Dxtrade" / "Ibkr".
const char* display_name(BrokerType t);
/// "dxtrade" / "ibkr" (the TOML spelling).
const char* toml_name(BrokerType t);
/// The broker type `name` spells exactly as TOML does ("dxtrade", "ibkr"), or nothing.
std::optional<BrokerType> broker_type_named(std::string_view name);

/// Where an Interactive Brokers session connects when the file names no gateway_address.
inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Run-time credentials handed over by a front end; never read from or written to the file.
  std::optional<std::string> session_username;
  std::optional<std::string> session_password;

  /// The address the configured broker is reached at: base_url for DXtrade, gateway_address
  /// (or its default) for Interactive Brokers.
  std::string address() const {
    if (broker_type == BrokerType::Ibkr) return gateway_address.value_or(kDefaultGatewayAddress);
    return base_url;
  }
  friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

std::vector<HotkeyBinding> default_hotkeys();

/// $HOME/.config/larkdesk/config.toml; Error::config("Cannot determine home directory") when
/// HOME is unset, not an absolute path (empty included) or not valid UTF-8.
Result<std::filesystem::path> default_config_path();

class SecretStore;

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;

  /// Loads the file at `path` (default_config_path() when absent). Only a regular file of at
  /// most 1 MiB is read ("Failed to read {}: not a regular file" / "...: the file is larger
  /// than 1024 KiB"). The base URL must pass apply_base_url_rule (base_url.hpp). Credentials
  /// written in the file are moved into `store` and the file is rewritten without them; when they
  /// were stored but the file could not be rewritten, one warning naming the file and the reason is
  /// added to `warnings` and loading goes on; a failing store is silent. A file holding credentials makes the process keep them out of core
  /// dumps (dump_guard.hpp). Every failure is an Error::config.
  static Result<Config> load(const std::optional<std::filesystem::path>& path, SecretStore& store,
                             std::vector<std::string>& warnings);

  /// The configuration as a TOML document: [broker] (broker_type, base_url, gateway_address,
  /// client_id), [account], [tui], one [[hotkeys]] per binding and theme; absent optional values
  /// are left out and the run-time credentials are never written. Fails with
  /// Error::config("Failed to serialize config: ...") when a value has no TOML form.
  Result<std::string> to_toml() const;

  /// Writes to_toml() to `path`, creating its directory ("Failed to create config directory
  /// {}: {}") and replacing the file atomically ("Failed to write {}: {}"): on any failure the
  /// file is left as it was.
  Status save(const std::filesystem::path& path) const;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace larkdesk
