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

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Run-time credentials handed over by a front end; never read from or written to the file.
  std::optional<std::string> session_username;
  std::optional<std::string> session_password;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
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
/// HOME is unset or not valid UTF-8.
Result<std::filesystem::path> default_config_path();

class SecretStore;

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;

  /// Loads the file at `path` (default_config_path() when absent). Credentials written in the
  /// file are moved into `store` and the file is rewritten without them; failures of that
  /// migration are swallowed. Every failure is an Error::config.
  static Result<Config> load(const std::optional<std::filesystem::path>& path, SecretStore& store);
};

}  // namespace larkdesk
