#pragma once
// The simulator's scenario: everything the simulated platform knows at start, read from one
// JSON file (format in sim/README.md), plus the failure switches that are on.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dxsim {

/// Names of the failure switches ("failures" in the scenario, --fail on the command line).
inline const std::set<std::string>& known_failures() {
  static const std::set<std::string> k = {
      "login-unsuccessful", "login-401",      "login-html",       "no-csrf",
      "switch-403",         "locate-failed",  "locate-422",       "instrument-404",
      "precheck-500",       "ws-close-during-snapshot", "ws-silent", "ws-pipe-in-json",
      "ws-junk",            "ws-close-before-accounts", "ws-reset-before-accounts",
      "ws-cut-mid-frame",   "ws-oversized-frame",       "history-500",
      "login-deep-json",    "login-huge-failure",       "page-huge", "page-gzip-bomb"};
  return k;
}

/// Per-account data; JSON values are kept as the platform sends them.
struct AccountData {
  nlohmann::json metrics = nlohmann::json::object();  ///< "allMetrics" record
  nlohmann::json positions = nlohmann::json::array();
  nlohmann::json orders = nlohmann::json::array();    ///< working orders (the snapshot's ORDERS)
  nlohmann::json history = nlohmann::json::array();   ///< finished orders (historyToOrders)
  nlohmann::json locate_orders = nlohmann::json::array();  ///< SHORT_LOCATE_ORDER records
};

struct Scenario {
  std::string username, password;
  std::string csrf_token;
  bool login_redirect = false;                 ///< GET / answers 302 to /login first
  std::string login_post_redirect;             ///< non-empty: the login POST answers 307 to it
  std::vector<std::string> redirect_cookies;   ///< Set-Cookie values of the 302
  std::vector<std::string> page_cookies;       ///< Set-Cookie values of the login page
  std::vector<std::string> login_cookies;      ///< Set-Cookie values of a successful login
  std::vector<std::string> required_cookies;   ///< names every JSON call and the upgrade must carry

  nlohmann::json accounts = nlohmann::json::array();  ///< DxTradeAccount records, raw
  std::string current_account;                         ///< id text of the current account, or ""
  std::map<std::string, AccountData> account_data;     ///< by account id text

  nlohmann::json instruments = nlohmann::json::array();
  nlohmann::json symbol_search = nlohmann::json::object();  ///< upper-case text -> suggestions
  std::vector<std::string> locate_destinations;
  nlohmann::json default_routes = nlohmann::json::object();
  nlohmann::json user_settings = nlohmann::json::object();

  // Locate quoting.
  std::chrono::milliseconds locate_quote_delay{800};
  double locate_default_rate = 0.02;
  nlohmann::json locate_rates = nlohmann::json::object();  ///< symbol -> rate per share
  long long locate_max_quantity = 1000000;
  long long locate_expiry_seconds = 300;
  bool locates_on_first_channel_only = false;

  // Orders.
  long long max_order_quantity = 1000000;
  nlohmann::json reject_symbols = nlohmann::json::object();  ///< symbol -> reason

  // Market data.
  nlohmann::json market = nlohmann::json::object();  ///< symbol -> {"bid","ask","last","volume"}
  std::chrono::milliseconds market_interval{1000};

  // Traffic after the snapshot, as a live platform keeps its push channels busy: every
  // keep_alive_interval (0: never) a QUOTE of every marketData symbol ("quotes") or an
  // Atmosphere heartbeat ("heartbeat") goes to every open channel.
  std::chrono::milliseconds keep_alive_interval{0};
  std::string keep_alive_kind = "quotes";

  // Keep-alive pings.
  std::chrono::milliseconds ping_interval{10000};
  int max_missed_pongs = 3;  ///< 0: never close for missing pongs

  std::set<std::string> failures;
  bool failing(const std::string& mode) const { return failures.count(mode) != 0; }
};

/// The text form of an account id as the platform's clients read it: a string itself, a
/// number its JSON text, null the empty text, anything else its compact JSON.
std::string id_text(const nlohmann::json& id);

/// Reads and checks a scenario file. On failure returns nothing and sets `error`.
std::optional<Scenario> load_scenario(const std::string& path, std::string& error);

}  // namespace dxsim
