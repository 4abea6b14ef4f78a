#pragma once
// The `order-history` renderings of an order list: CSV, the fixed-width table and JSON, and the
// time order they are printed in.

#include <string>
#include <vector>

#include "types.hpp"

namespace larkdesk::cli {

/// The time key of an order: "transactionTime", otherwise "issueTime", otherwise empty.
std::string order_time_key(const Order& order);

/// Sorts stably by order_time_key, compared as byte strings.
void sort_by_time(std::vector<Order>& orders);

/// The CSV export: header line and one unquoted line per order.
std::string render_csv(const std::vector<Order>& orders);

/// The fixed-width table export.
std::string render_table(const std::vector<Order>& orders);

/// "json" and "csv" (exactly) pick those renderings; every other value the table.
std::string render_orders(const std::vector<Order>& orders, const std::string& output);

}  // namespace larkdesk::cli
