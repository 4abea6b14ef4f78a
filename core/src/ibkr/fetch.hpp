#pragma once
// The snapshot fetches: account summary, positions and open orders of one TWS connection. They
// never fail their callers: a failed request gives an empty list or no metrics, and what arrived
// before a failure is kept. Each blocks the calling thread until TWS's reply ends.

#include <optional>
#include <string_view>
#include <vector>

#include "tws/client.hpp"
#include "types.hpp"

namespace larkdesk::ibkr {

/// reqAccountSummary ("All", kSummaryTags) reduced to the metrics of `account`; absent when no
/// numeric value of that account arrived.
std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client,
                                                    std::string_view account);

/// The non-zero positions of `account`, in arrival order. A request that fails prints
/// "[ibkr] failed to fetch positions: {}" and gives the rows that arrived before it failed.
std::vector<Position> fetch_positions(tws::TwsClient& client, std::string_view account);

/// The open orders of every account and client, each converted with the latest status that
/// arrived before it. A request that fails prints "[ibkr] failed to fetch open orders: {}" and
/// gives the orders that arrived before it failed.
std::vector<Order> fetch_open_orders(tws::TwsClient& client);

/// The same reductions over replies already received (the fetches above use them).
std::vector<Position> positions_of(const std::vector<tws::PositionRow>& rows,
                                   std::string_view account);
std::vector<Order> orders_of(std::vector<tws::OpenOrderItem> items);

}  // namespace larkdesk::ibkr
