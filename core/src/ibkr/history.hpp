#pragma once
// The order history of a date range as Interactive Brokers can tell it: from the executions TWS
// keeps (today's fills, or more days when TWS is set to keep more), one order per permId. Pure
// functions: values in, values out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "error.hpp"
#include "tws/records.hpp"
#include "types.hpp"

namespace larkdesk::ibkr {

/// The filter of the executions request for a range starting at `from_ms`: that instant (to the
/// second below it) in UTC, and the account the history is for.
tws::ExecutionFilter history_filter(std::int64_t from_ms, std::string account);

/// The orders whose executions fall in [from_ms, to_ms] (milliseconds since the epoch), one per
/// permId, in the order their first execution arrived. Each order holds:
///   instrument      the symbol;
///   side            BUY for BOT, SELL for SLD;
///   transactionTime the time of its last fill (the latest; of equal times the last to arrive)
///                   as "%Y-%m-%dT%H:%M:%SZ";
///   filledQuantity, averagePrice  that fill's cumQty and avgPrice;
///   orderId         the order id; orderChainId the permId;
///   status          when the order is among `open_orders` (same permId), its status there
///                   (normalized, the latest orderStatus first); otherwise "FILLED";
///   type, tif, limitPrice, quantity  from the open order when it is still open; otherwise only
///                   quantity, which is then the filled quantity.
/// Execution times are read by parse_execution_time with `gateway_offset`. Fails, naming the
/// execution, on a time that cannot be read and on a side other than BOT and SLD.
Result<std::vector<Order>> orders_from_executions(
    const std::vector<tws::Execution>& executions,
    const std::vector<tws::OpenOrderItem>& open_orders, std::int64_t from_ms, std::int64_t to_ms,
    std::optional<std::chrono::minutes> gateway_offset);

}  // namespace larkdesk::ibkr
