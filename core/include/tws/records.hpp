#pragma once
// The records of the TWS API: what the client sends (contract, order) and what TWS/IB Gateway
// replies (open orders, statuses, executions, commissions, account-summary rows, positions,
// P&L, symbol samples, contract details, error messages). Plain values; names follow the TWS
// API's own field names in snake_case. Numeric "unset" values of the wire (empty, INT32_MAX,
// DBL_MAX) are empty optionals where a field may be unset.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace larkdesk::tws {

/// A contract (instrument) as TWS describes it. Requests send the fields a lookup needs; replies
/// fill what their message carries and leave the rest at these defaults.
struct Contract {
  int con_id = 0;
  std::string symbol;
  std::string sec_type;  ///< "STK", "OPT", "FUT", ...
  std::string last_trade_date_or_contract_month;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::string sec_id_type;
  std::string sec_id;
  std::string description;  ///< symbol samples only (server version 176 and later)
  std::string issuer_id;    ///< symbol samples only (server version 176 and later)

  friend bool operator==(const Contract&, const Contract&) = default;
};

/// The stock contract orders and lookups use: symbol, "STK", "SMART", "USD".
Contract stock_contract(std::string symbol);

/// An order. Only the fields this client sends or reads back are kept; every other TWS order
/// attribute is sent with TWS's default.
struct Order {
  int order_id = 0;  ///< filled from openOrder; placeOrder takes the id as its own argument
  int client_id = 0;
  std::int64_t perm_id = 0;
  std::string action;  ///< "BUY", "SELL", "SSHORT"
  double total_quantity = 0;
  std::string order_type;  ///< "MKT", "LMT", ...
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;  ///< "DAY", "GTC", "IOC", ...
  std::string oca_group;
  std::string account;
  std::string open_close;
  int origin = 0;
  std::string order_ref;
  bool transmit = true;
  int parent_id = 0;
  bool outside_rth = false;
  bool hidden = false;
  std::string good_after_time;
  std::string good_till_date;
  std::string model_code;

  friend bool operator==(const Order&, const Order&) = default;
};

/// The order state carried by openOrder (margin and commission preview, status).
struct OrderState {
  std::string status;  ///< "PreSubmitted", "Submitted", "Filled", "Cancelled", ...
  std::string init_margin_before, maint_margin_before, equity_with_loan_before;
  std::string init_margin_change, maint_margin_change, equity_with_loan_change;
  std::string init_margin_after, maint_margin_after, equity_with_loan_after;
  std::optional<double> commission, min_commission, max_commission;
  std::string commission_currency;
  std::string warning_text;

  friend bool operator==(const OrderState&, const OrderState&) = default;
};

/// openOrder: one order with its contract and state.
struct OpenOrder {
  int order_id = 0;
  Contract contract;
  Order order;
  OrderState order_state;

  friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};

/// orderStatus. TWS may send the same status twice.
struct OrderStatus {
  int order_id = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avg_fill_price = 0;  ///< 0 while nothing is filled
  std::int64_t perm_id = 0;
  int parent_id = 0;
  double last_fill_price = 0;
  int client_id = 0;
  std::string why_held;
  double mkt_cap_price = 0;

  friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};

/// execDetails: one fill.
struct Execution {
  int req_id = -1;  ///< -1 for live fills
  int order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;
  std::string account;
  std::string exchange;  ///< execution venue
  std::string side;      ///< "BOT" or "SLD"
  double shares = 0;
  double price = 0;
  std::int64_t perm_id = 0;
  int client_id = 0;
  int liquidation = 0;
  double cum_qty = 0;
  double avg_price = 0;
  std::string order_ref;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::string model_code;
  int last_liquidity = 0;

  friend bool operator==(const Execution&, const Execution&) = default;
};

/// The filter of reqExecutions: an empty text (and client id 0) filters nothing. `time` is
/// "yyyymmdd-hh:mm:ss" in UTC: executions from then on.
struct ExecutionFilter {
  int client_id = 0;
  std::string account;
  std::string time;
  std::string symbol;
  std::string sec_type;
  std::string exchange;
  std::string side;  ///< "BUY" or "SELL"

  friend bool operator==(const ExecutionFilter&, const ExecutionFilter&) = default;
};

/// commissionReport, linked to its execution by exec_id.
struct CommissionReport {
  std::string exec_id;
  double commission = 0;
  std::string currency;
  std::optional<double> realized_pnl;
  std::optional<double> yield;
  int yield_redemption_date = 0;

  friend bool operator==(const CommissionReport&, const CommissionReport&) = default;
};

/// One accountSummary row. `value` is TWS's text (numbers for money tags, words for others).
struct AccountSummaryRow {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;

  friend bool operator==(const AccountSummaryRow&, const AccountSummaryRow&) = default;
};

/// One position row (position is signed: negative is short; 0 for a position closed today).
struct PositionRow {
  std::string account;
  Contract contract;
  double position = 0;
  double avg_cost = 0;

  friend bool operator==(const PositionRow&, const PositionRow&) = default;
};

/// One pnl message. A value TWS reports as unavailable is empty.
struct Pnl {
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;

  friend bool operator==(const Pnl&, const Pnl&) = default;
};

/// One entry of symbolSamples. The contract's exchange is "SMART" (samples carry only the
/// primary exchange) and its currency "USD" when the sample has none.
struct ContractDescription {
  Contract contract;
  std::vector<std::string> derivative_sec_types;

  friend bool operator==(const ContractDescription&, const ContractDescription&) = default;
};

/// One contractData row.
struct ContractDetails {
  Contract contract;
  std::string market_name;
  double min_tick = 0;
  std::string order_types;
  std::string valid_exchanges;
  int price_magnifier = 0;
  int under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  ///< "YYYYMMDD:HHMM-YYYYMMDD:HHMM;..." as TWS sends it
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::vector<std::pair<std::string, std::string>> sec_id_list;
  int agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;

  friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};

/// An error message of TWS: a failure of the request or order `id` refers to, or a notice.
struct TwsMessage {
  int id = -1;  ///< request id or order id; -1 when not tied to a request
  int code = 0;
  std::string text;  ///< with \uXXXX escapes decoded
  std::string advanced_order_reject_json;

  /// Informational: data-farm and connectivity notices (1100-1102, 2100-2199), order warnings
  /// (399, 404). A notice never fails a request.
  bool is_notice() const;

  friend bool operator==(const TwsMessage&, const TwsMessage&) = default;
};

/// Whether an error code is informational (see TwsMessage::is_notice).
bool is_notice_code(int code);

/// One item of the reqAllOpenOrders reply, in arrival order.
using OpenOrderItem = std::variant<OpenOrder, OrderStatus>;

/// One item of the order-update channel: unsolicited order traffic and error messages that
/// belong to no waiting request.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, TwsMessage>;

/// One item of a cancel stream: the order's statuses and the error messages for its id.
using CancelUpdate = std::variant<OrderStatus, TwsMessage>;

}  // namespace larkdesk::tws
