#pragma once
// Conversions between the TWS API's records and the broker-neutral ones, and the fixed texts of
// the Interactive Brokers adapter. Pure functions: values in, values out.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/records.hpp"
#include "types.hpp"

namespace larkdesk::ibkr {

/// The account-summary tags the adapter asks for, joined with "," in this order (30 tags).
extern const char* const kSummaryTags;

/// An account from its code: id and account_code the code, currency "USD", paper when the code
/// starts with "DU" (case-sensitive).
Account account_from_ibkr(std::string_view code);

/// TWS order status to the neutral vocabulary: ApiPending, PendingSubmit, PreSubmitted ->
/// "PENDING"; Submitted -> "WORKING"; Filled -> "FILLED"; Cancelled, ApiCancelled ->
/// "CANCELLED"; Inactive -> "REJECTED"; anything else upper-cased (ASCII). Exact match.
std::string normalize_order_status(std::string_view status);

/// TWS order type to the neutral one: MKT, LMT, STP, "STP LMT" -> MARKET, LIMIT, STOP,
/// STOP_LIMIT; anything else unchanged.
std::string order_type_from_ibkr(std::string_view type);

/// TWS time in force to the neutral one: GTC, IOC and GTD kept, everything else "DAY".
std::string tif_from_ibkr(std::string_view tif);

/// An open order (and its latest status, when known) as a neutral Order.
Order order_from_ibkr(const tws::OpenOrder& open, const tws::OrderStatus* status);

/// Which order an openOrder or orderStatus belongs to. An order id above 0 names an order of
/// one API client: the key is the client id and the order id (clients number their orders
/// independently). Orders entered in TWS all have order id 0 (and orders bound to client 0
/// negative ones): the key is their TWS-wide permId.
struct OrderKey {
  std::int64_t perm_id = 0;
  int client_id = 0;
  int order_id = 0;
  friend auto operator<=>(const OrderKey&, const OrderKey&) = default;
};
OrderKey order_key(const tws::OpenOrder& open);
OrderKey order_key(const tws::OrderStatus& status);

/// One position row as a neutral Position (uid "{account}-{conId}", cost |position| * avg cost).
Position position_from_ibkr(const tws::PositionRow& row);

/// The summary values of `account`: rows of other accounts and values that are not decimal
/// numbers are skipped; a later row for a tag replaces an earlier one. Currency is ignored.
std::map<std::string, double> summary_values(const std::vector<tws::AccountSummaryRow>& rows,
                                             std::string_view account);

/// Metrics from summary values; absent when there is no value at all.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values);

/// The metrics the P&L listener publishes for one pnl message: the summary's balances (when a
/// summary is given), openPl the unrealized P&L, dayClosedPl the realized P&L (0 when TWS sent
/// none), dayNetPl the daily P&L.
AccountMetrics metrics_from_pnl(const std::optional<AccountMetrics>& summary, const tws::Pnl& pnl);

/// A decimal number as Rust-like parsers accept it: optional sign, digits with an optional
/// fraction and exponent, or inf/infinity/nan; the whole text, no spaces.
std::optional<double> parse_decimal(std::string_view text);

/// An order id: optional + or -, then decimal digits only, within 32-bit signed range.
std::optional<int> parse_order_id(std::string_view text);

/// The TWS order for a placement: action BUY when `side` is exactly "BUY", else SELL; tif GTC or
/// IOC when given exactly so, else DAY.
std::string action_for_side(std::string_view side);
std::string tws_tif(std::string_view tif);

/// Security type code to its name: STK -> "Stock", ... ; unknown codes Other("CODE").
std::string sec_type_name(std::string_view code);

/// TWS trading hours with "; " between the entries (a space after every ";").
std::string join_trading_hours(std::string_view hours);

/// A symbol-search result as a suggestion (description and exchange absent when empty).
SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& d);

/// The first contract-details row as an Instrument.
Instrument instrument_from_ibkr(const tws::ContractDetails& d);

/// The hint appended to a connect failure text (empty when none applies).
std::string connect_failure_hint(std::string_view error_text);

}  // namespace larkdesk::ibkr
