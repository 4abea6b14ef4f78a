#pragma once
// What the simulated gateway knows: accounts, account-summary rows, positions, working orders,
// P&L messages, symbol samples, contracts, prices and failure switches. Loaded from one JSON
// file; every section is optional.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ibgw {

struct Notice {
  int code = 0;
  std::string text;
};

struct SummaryRow {
  std::string account, tag, value, currency;
};

struct ContractSpec {
  int con_id = 0;
  std::string symbol, sec_type = "STK", exchange = "SMART", primary_exchange, currency = "USD";
  std::string local_symbol, trading_class, multiplier, market_name, long_name, description;
  std::string time_zone_id = "US/Eastern", trading_hours, liquid_hours, stock_type = "COMMON";
  std::string order_types = "LMT,MKT,STP", valid_exchanges = "SMART,NASDAQ,NYSE";
  std::string min_tick = "0.01", issuer_id;
  std::vector<std::string> derivative_sec_types;
};

struct PositionSpec {
  std::string account;
  ContractSpec contract;
  std::string position = "0";
  std::string avg_cost = "0";
};

/// What names an order, its owner and its instrument: the same for an open order and its fills.
struct OrderKeys {
  int order_id = 0;
  int client_id = 0;
  std::int64_t perm_id = 0;
  std::string account;
  ContractSpec contract;
};

struct OrderSpec : OrderKeys {
  std::string action = "BUY", quantity = "0", order_type = "LMT", tif = "DAY";
  std::optional<std::string> lmt_price;
  std::string status = "Submitted", filled = "0", remaining, avg_fill_price = "0";
};

/// A fill the gateway keeps, answered to reqExecutions with its commission report.
struct ExecutionSpec : OrderKeys {
  std::string exec_id;
  std::string side = "BOT", shares = "0", price = "0", cum_qty, avg_price;
  std::int64_t at = 0;                   ///< seconds since the epoch
  std::string form = "utc";              ///< how its time is written: "utc", "zone" or "gateway"
  std::optional<std::string> time_text;  ///< written instead, as it is
};

struct PnlSpec {
  std::string daily, unrealized, realized;
};

struct Scenario {
  int server_version = 176;  ///< the gateway's own maximum
  std::string connection_time = "20250415 19:38:30 EST";
  /// The gateway's zone ("timeZone"), made the process's local zone; with it and without an
  /// explicit "connectionTime" the handshake tells the current local time.
  std::string time_zone;
  bool connection_time_now = false;
  int next_valid_id = 1;
  std::vector<std::string> managed_accounts;
  std::vector<Notice> notices;  ///< sent after startApi and between replies
  std::vector<SummaryRow> account_summary;
  std::vector<PositionSpec> positions;
  std::vector<OrderSpec> open_orders;
  std::vector<ExecutionSpec> executions;
  std::map<std::string, std::vector<PnlSpec>> pnl;                  ///< by account
  std::map<std::string, std::vector<ContractSpec>> symbol_samples;  ///< by upper-cased pattern
  std::vector<ContractSpec> contracts;
  std::map<std::string, std::string> prices;          ///< fill price by symbol (default "100")
  std::map<std::string, std::string> reject_symbols;  ///< symbol -> rejection reason
  std::string commission = "1.0";
  std::set<std::string> failures;
};

/// The failure switches; those ending in ':' take a message id ("error-reply:9").
const std::set<std::string>& known_failures();
/// Whether `mode` is a known switch (with a numeric argument where one is needed).
bool valid_failure(const std::string& mode);

/// Loads a scenario; fills given by "minutesAgo" are dated from the time of loading. Nullopt with
/// `error` set when the file cannot be read or is malformed.
std::optional<Scenario> load_scenario(const std::string& path, std::string& error);

}  // namespace ibgw
