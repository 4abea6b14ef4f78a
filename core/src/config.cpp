#include "config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "atomic_file.hpp"
#include "base_url.hpp"
#include "config_toml.hpp"
#include "dump_guard.hpp"
#include "utf8.hpp"

namespace larkdesk {

namespace fs = std::filesystem;

const char* display_name(BrokerType t) { return t == BrokerType::Ibkr ? "Ibkr" : "Dxtrade"; }
const char* toml_name(BrokerType t) { return t == BrokerType::Ibkr ? "ibkr" : "dxtrade"; }

std::optional<BrokerType> broker_type_named(std::string_view name) {
  for (BrokerType type : {BrokerType::Dxtrade, BrokerType::Ibkr})
    if (name == toml_name(type)) return type;
  return std::nullopt;
}

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<fs::path> default_config_path() {
  const char* home = std::getenv("HOME");
  // A relative (or empty) HOME would name a folder under whatever directory the user stands in,
  // and a configuration planted there could send the stored password anywhere.
  if (home == nullptr || home[0] != '/' || !is_valid_utf8(home))
    return fail(Error::config("Cannot determine home directory"));
  return fs::path(home) / ".config" / "larkdesk" / "config.toml";
}

Status Config::save(const fs::path& path) const {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return fail(Error::config(
          fmt::format("Failed to create config directory {}: {}", dir.string(), ec.message())));
  }
  auto text = to_toml();
  if (!text) return fail(text.error());
  auto written = replace_file_contents(path, *text);
  if (!written)
    return fail(Error::config(
        fmt::format("Failed to write {}: {}", path.string(), written.error().text())));
  return {};
}

Result<Config> Config::load(const std::optional<fs::path>& given, SecretStore& store,
                            std::vector<std::string>& warnings) {
  // 1. Resolve the path.
  fs::path path;
  if (given) {
    path = *given;
  } else {
    auto def = default_config_path();
    if (!def) return fail(def.error());
    path = std::move(*def);
  }
  const std::string shown = path.string();

  // 2. The file must exist and be reachable.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(Error::config(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));

  // 3./4. Read it as UTF-8 text, parse and decode it with the defaults.
  auto file = read_config_file(path);
  if (!file) return fail(file.error());
  if (file->credentials.any()) keep_credentials_out_of_core_dumps();
  Config& config = file->config;

  // Nothing is ever sent to an address that would leak the credentials.
  if (auto applied = apply_base_url_rule(config.broker); !applied) return fail(applied.error());

  // 5./6. Credentials written in the file move into the secret store, and the file is rewritten
  // without them. Every failure here leaves the file as it was and does not fail the load.
  if (auto warning = move_credentials_into_store(file->credentials, config, path, store))
    warnings.push_back(std::move(*warning));
  // `file` wipes its plain-text credentials when it goes, on this way out as on the others.
  return std::move(config);
}

}  // namespace larkdesk
