#include "ibkr/fetch.hpp"

#include <utility>
#include <variant>

#include "fd_write.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/order_tracker.hpp"

namespace larkdesk::ibkr {

std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client,
                                                    std::string_view account) {
  std::vector<tws::AccountSummaryRow> partial;
  auto rows = client.account_summary("All", kSummaryTags, &partial);
  // An error reply or a closed connection ends the collection with what arrived.
  return metrics_from_summary(summary_values(rows ? *rows : partial, account));
}

std::vector<Position> positions_of(const std::vector<tws::PositionRow>& rows,
                                   std::string_view account) {
  std::vector<Position> out;
  for (const auto& row : rows)
    if (row.account == account && row.position != 0) out.push_back(position_from_ibkr(row));
  return out;
}

std::vector<Position> fetch_positions(tws::TwsClient& client, std::string_view account) {
  std::vector<tws::PositionRow> partial;
  auto rows = client.positions(&partial);
  // A reply that ended early keeps the rows that arrived, and says so.
  if (!rows) write_stderr_line("[ibkr] failed to fetch positions: " + rows.error().text());
  return positions_of(rows ? *rows : partial, account);
}

std::vector<Order> orders_of(std::vector<tws::OpenOrderItem> items) {
  // An order is taken as its openOrder makes it: a status that comes after it changes nothing.
  OrderTracker tracker;
  std::vector<Order> out;
  for (auto& item : items) {
    if (auto* status = std::get_if<tws::OrderStatus>(&item)) {
      (void)tracker.take(std::move(*status));
    } else if (auto order = tracker.take(std::move(std::get<tws::OpenOrder>(item)))) {
      out.push_back(std::move(*order));
    }
  }
  return out;
}

std::vector<Order> fetch_open_orders(tws::TwsClient& client) {
  std::vector<tws::OpenOrderItem> partial;
  auto items = client.all_open_orders(&partial);
  if (!items) write_stderr_line("[ibkr] failed to fetch open orders: " + items.error().text());
  return orders_of(items ? std::move(*items) : std::move(partial));
}

}  // namespace larkdesk::ibkr
