#pragma once
// The JSON forms of the reports (`--json`): pure renderings of the same values the tables show,
// for scripts. Each returns one JSON document, two-space indented, followed by a newline; none of
// them fails. Keys keep their names and order from one release to the next.
//
// Values: numbers as JSON numbers (NaN and infinities as null), absent values as null, times as
// the ISO 8601 UTC texts the records hold ("2023-11-14T22:13:20Z"). Texts of the broker are
// escaped by the JSON writer (control characters as \u00XX, bytes that are not UTF-8 as U+FFFD),
// never shown raw.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"
#include "types.hpp"

namespace larkdesk::cli {

/// How a report is printed: the table (or block) a person reads, or the JSON document.
enum class ReportFormat { Table, Json };

/// {"account": {...} or null, "metrics": {...} or null, "positions": [...], "orders": [...]}:
/// the current account, all twelve metrics, and the elements of positions_json and orders_json.
std::string status_json(const AppState& state);

/// [{"symbol", "quantity", "cost", "costBasis"}, ...] in the state's order; "symbol" is the
/// positions table's label (the position code without a symbol), null without either.
std::string positions_json(const AppState& state);

/// [{"orderId", "instrument", "side", "type", "quantity", "price", "status"}, ...]: quantity and
/// price as the orders table takes them (order_quantity, order_price).
std::string orders_json(const AppState& state);

/// [{"id", "accountCode", "paper", "currency", "tradeAssetTypes", "current"}, ...]; "paper" is
/// false also when the broker does not say (the tables' "Live").
std::string accounts_json(const AppState& state);

/// ["DEST_A", ...]: the short-locate destinations in the state's order.
std::string destinations_json(const AppState& state);

/// [{"id", "symbol", "destination", "quantity", "status", "createdAt", "availableQuantity",
/// "ratePerShare", "totalCost", "expiresAt"}, ...]: the whole id (the table cuts it to 12
/// characters); the four quote values null without a quote; empty times as null.
std::string locate_list_json(const AppState& state);

/// One symbol of `lookup` that the search found.
struct LookupResult {
  std::string query;                     ///< the upper-cased symbol asked for
  SymbolSuggest suggest;                 ///< the search's first result
  std::optional<Instrument> instrument;  ///< absent when the instrument query failed
};

/// [{"query", "symbol", "description", "type", "exchange", "borrow", "borrowValue",
/// "quantityIncrement", "priceIncrement", "multiplier", "marketOpen"}, ...]: "symbol" as the
/// block's heading (the query when the result has none); "borrow" is "ETB", "HTB" or null (another
/// value, or none), "borrowValue" the broker's own value or null; the instrument's values null
/// when its query failed.
std::string lookup_json(const std::vector<LookupResult>& results);

/// The last line a failed `--json` command writes to standard error, without its newline:
/// {"error": "<message, JSON-escaped>", "status": N}.
std::string error_json_line(std::string_view message, int status);

}  // namespace larkdesk::cli
