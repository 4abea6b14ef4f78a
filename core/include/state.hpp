#pragma once
// The broker-neutral picture of one session. All changes go through apply().

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker_event.hpp"
#include "diagnostics.hpp"
#include "types.hpp"

namespace larkdesk {

/// Receives one "[state]" trace line, without its line feed.
using StateTraceSink = std::function<void(std::string_view line)>;

class AppState {
 public:
  std::optional<Account> account;
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::map<std::string, PriceQuote> quotes;
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locate_requests;
  std::map<std::string, AccountMetrics> metrics_cache;
  event::RouteMap default_routes;
  std::map<std::string, std::string> user_settings;
  std::string status_text = "Disconnected";
  bool connected = false;
  std::map<std::string, std::vector<Position>> pending_positions;
  std::map<std::string, std::vector<Order>> pending_orders;

  /// Applies one event by the merge rules; never fails. Says the "[state]" trace on `diag` when
  /// debug_enabled() (debug_switch.hpp).
  void apply(BrokerEvent event, Diagnostics& diag);
  /// As apply(event, diag), with the trace lines given to `trace` (none when it is empty),
  /// whatever debug_enabled() says.
  void apply(BrokerEvent event, const StateTraceSink& trace);

  std::optional<std::string> current_account_id() const;
  /// True with no current account; false for an empty id; otherwise exact id equality.
  bool is_current_account(std::string_view account_id) const;
  /// Whether user_settings holds "DEFAULT_ORDER_ROUTE_{current id} STOCK".
  bool has_user_route() const;

  friend bool operator==(const AppState&, const AppState&) = default;
};

}  // namespace larkdesk
