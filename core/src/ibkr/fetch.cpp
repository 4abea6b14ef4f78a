/*
 * Turns TWS replies into the program's own positions, orders and account metrics. Each fetch makes
 * one blocking request on the client, writes a failure to the diagnostics at the spot where it is
 * seen, and otherwise passes the rows to a reduction that needs no connection. fetch_snapshot runs
 * the three fetches one after another and asks the client before each of them whether TWS still
 * answers.
 */
#include "fetch.hpp"

#include <string>
#include <utility>
#include <variant>

#include "ibkr/convert.hpp"
#include "order_tracker.hpp"

namespace larkdesk::ibkr {

namespace {

// Says on `diag` that `part` could not be fetched, and why.
Error said(Diagnostics& diag, const char* part, Error e) {
  diag.line(std::string("[ibkr] failed to fetch ") + part + ": " + e.text());
  return e;
}

// Runs `fetch` unless TWS has already stopped answering, which would only make it wait out its
// own time limit in turn.
template <typename F>
auto unless_unanswered(tws::TwsClient& client, Diagnostics& diag, const char* part, F&& fetch)
    -> decltype(fetch()) {
  // The reason is read afresh for each part, so a positions request that ran out of time also
  // spares the orders and the summary their own waits.
  if (auto reason = client.unanswered_reason())
    return fail(said(diag, part, Error::io("not requested: " + reason->text())));
  return fetch();
}

}  // namespace

Result<std::optional<AccountMetrics>> fetch_account_summary(tws::TwsClient& client,
                                                            std::string_view account,
                                                            Diagnostics& diag) {
  auto rows = client.account_summary("All", kSummaryTags);
  if (!rows) return fail(said(diag, "account summary", rows.error()));
  return metrics_from_summary(summary_values(*rows, account));
}

std::vector<Position> positions_of(const std::vector<tws::PositionRow>& rows,
                                   std::string_view account) {
  std::vector<Position> out;
  // The rows may belong to several accounts. A row with position 0 is dropped, while a short
  // position such as -5 is kept.
  for (const auto& row : rows)
    if (row.account == account && row.position != 0) out.push_back(position_from_ibkr(row));
  return out;
}

Result<std::vector<Position>> fetch_positions(tws::TwsClient& client, std::string_view account,
                                              Diagnostics& diag) {
  auto rows = client.positions();
  if (!rows) return fail(said(diag, "positions", rows.error()));
  return positions_of(*rows, account);
}

std::vector<Order> orders_of(std::vector<tws::OpenOrderItem> items) {
  // An order is taken as its openOrder makes it: a status that comes after it changes nothing.
  OrderTracker tracker;
  std::vector<Order> out;
  // The items must be walked in arrival order, because the tracker pairs an openOrder only with a
  // status it has already taken.
  for (auto& item : items) {
    if (auto* status = std::get_if<tws::OrderStatus>(&item)) {
      (void)tracker.take(std::move(*status));
    } else if (auto order = tracker.take(std::move(std::get<tws::OpenOrder>(item)))) {
      out.push_back(std::move(*order));
    }
  }
  return out;
}

Result<std::vector<Order>> fetch_open_orders(tws::TwsClient& client, Diagnostics& diag) {
  auto items = client.all_open_orders();
  if (!items) return fail(said(diag, "open orders", items.error()));
  return orders_of(std::move(*items));
}

Snapshot fetch_snapshot(tws::TwsClient& client, std::string_view account, Diagnostics& diag) {
  auto positions = unless_unanswered(client, diag, "positions",
                                     [&] { return fetch_positions(client, account, diag); });
  auto orders = unless_unanswered(client, diag, "open orders",
                                  [&] { return fetch_open_orders(client, diag); });
  auto metrics = unless_unanswered(client, diag, "account summary",
                                   [&] { return fetch_account_summary(client, account, diag); });
  Snapshot s;
  // These flags tell an account without positions from one whose positions could not be fetched,
  // since the vector is empty in both cases.
  s.unfetched = {.positions = !positions, .orders = !orders, .metrics = !metrics};
  if (positions) s.positions = std::move(*positions);
  if (orders) s.orders = std::move(*orders);
  // The fetched value is itself optional: a summary that arrived without a usable number leaves
  // the metrics absent while unfetched.metrics stays false.
  if (metrics) s.metrics = std::move(*metrics);
  return s;
}

}  // namespace larkdesk::ibkr
