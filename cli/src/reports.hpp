#pragma once
// The snapshot reports of the `status`, `positions`, `orders` and `accounts` commands: pure
// renderings of the state connect filled. Each returns the whole standard-output text, every
// line ending in a newline, with the control characters of the broker's texts shown as '?';
// none of them fails.

#include <optional>
#include <string>

#include "broker_snapshot.hpp"
#include "state.hpp"

namespace larkdesk::cli {

/// "=== Account Status ===", the current account, its metrics and the two counts.
std::string status_report(const AppState& state);

/// The positions table, or "No open positions.".
std::string positions_report(const AppState& state);

/// The open-orders table (quantity and price of the first leg), or "No pending orders.".
std::string orders_report(const AppState& state);

/// "=== Accounts ===" and one line per account, the current one marked " *".
std::string accounts_report(const AppState& state);

/// The line that refuses a report needing the parts `needed` when connect could not fetch some
/// of them: "Incomplete snapshot: {parts} could not be fetched", the parts named "positions",
/// "open orders" and "account metrics" in this order; nothing when all of them were fetched.
std::optional<std::string> unfetched_line(const SnapshotParts& unfetched,
                                          const SnapshotParts& needed);

/// What the positions table labels a position by: its symbol, otherwise the position code of its
/// key; nullptr without either (shown as "?"). Points into `position`.
const std::string* position_symbol(const Position& position);

/// The quantity and the price the orders table shows: those of the first leg, otherwise the
/// order's own quantity and limit price (orders without legs, as Interactive Brokers sends them).
/// Absent when neither is there (shown as 0).
Opt<double> order_quantity(const Order& order);
Opt<double> order_price(const Order& order);

/// "Paper" when the account's paper flag is present and true, otherwise "Live".
const char* paper_or_live(const Account& account);

}  // namespace larkdesk::cli
