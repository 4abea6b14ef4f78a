#pragma once
// The snapshot fetches: account summary, positions and open orders of one TWS connection, and
// the initial snapshot connect takes from them. Each blocks the calling thread until TWS's reply
// ends. A fetch that fails says so on the diagnostics it is given and gives nothing of what
// arrived: a reply that ended early is never taken for a whole one.

#include <optional>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "diagnostics.hpp"
#include "tws/client.hpp"
#include "types.hpp"

namespace larkdesk::ibkr {

/// reqAccountSummary ("All", kSummaryTags) reduced to the metrics of `account`; absent when no
/// numeric value of that account arrived. A request that fails prints
/// "[ibkr] failed to fetch account summary: {}" and fails with the client's error.
Result<std::optional<AccountMetrics>> fetch_account_summary(tws::TwsClient& client,
                                                            std::string_view account,
                                                            Diagnostics& diag);

/// The non-zero positions of `account`, in arrival order. A request that fails prints
/// "[ibkr] failed to fetch positions: {}" and fails with the client's error.
Result<std::vector<Position>> fetch_positions(tws::TwsClient& client, std::string_view account,
                                              Diagnostics& diag);

/// The open orders of every account and client, each converted with the latest status that
/// arrived before it. A request that fails prints "[ibkr] failed to fetch open orders: {}" and
/// fails with the client's error.
Result<std::vector<Order>> fetch_open_orders(tws::TwsClient& client, Diagnostics& diag);

/// The initial snapshot of one account, and the parts of it that could not be fetched (those
/// are empty here).
struct Snapshot {
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::optional<AccountMetrics> metrics;
  SnapshotParts unfetched;
};

/// Fetches positions, open orders and the account summary, in this order. An error reply fails
/// its own part only. Once TWS cannot be expected to answer (TwsClient::unanswered_reason: a
/// reply that ran out of time, IB's connectivity lost, a closed connection) the parts still to
/// come are not requested; each prints "[ibkr] failed to fetch {part}: not requested: {reason}".
Snapshot fetch_snapshot(tws::TwsClient& client, std::string_view account, Diagnostics& diag);

/// The same reductions over replies already received (the fetches above use them).
std::vector<Position> positions_of(const std::vector<tws::PositionRow>& rows,
                                   std::string_view account);
std::vector<Order> orders_of(std::vector<tws::OpenOrderItem> items);

}  // namespace larkdesk::ibkr
