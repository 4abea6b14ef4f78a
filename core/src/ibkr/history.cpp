/*
 * Rebuilds past orders from single fills. The executions are grouped by permId, keeping only the
 * latest fill of each order, and the open orders are indexed by the same id; each group then
 * becomes one order, completed from its open order where there is one. The groupings hold pointers
 * into the caller's vectors, so those must stay unchanged until the orders are built.
 */
#include "history.hpp"

#include <map>
#include <string>
#include <utility>
#include <variant>

#include "ibkr/convert.hpp"
#include "tws/execution_time.hpp"
#include "tws/wire.hpp"

namespace larkdesk::ibkr {

namespace {

using std::chrono::milliseconds;
using std::chrono::sys_seconds;

// The fills of one order seen so far: its last fill and that fill's instant.
struct Fills {
  const tws::Execution* last = nullptr;
  sys_seconds last_time{};
};

// The orders still open, by permId, with their latest status.
struct OpenByPermId {
  std::map<std::int64_t, const tws::OpenOrder*> orders;
  std::map<std::int64_t, const tws::OrderStatus*> statuses;
};

// A later item with the same permId replaces the earlier one, so each map ends with the last
// message to arrive.
OpenByPermId index_open_orders(const std::vector<tws::OpenOrderItem>& items) {
  OpenByPermId open;
  for (const auto& item : items) {
    if (const auto* o = std::get_if<tws::OpenOrder>(&item))
      open.orders[o->order.perm_id] = o;
    else
      open.statuses[std::get<tws::OrderStatus>(item).perm_id] = &std::get<tws::OrderStatus>(item);
  }
  return open;
}

Error bad_execution(const tws::Execution& e, const std::string& what) {
  return Error::io("execution " + tws::quote_peer_text(e.exec_id) + ": " + what);
}

Order order_from_fills(const Fills& f, const OpenByPermId& open) {
  const tws::Execution& e = *f.last;
  Order o;
  o.instrument = e.contract.symbol;
  o.side = e.side == "BOT" ? "BUY" : "SELL";
  o.transactionTime = epoch_ms_to_iso(
      std::chrono::duration_cast<milliseconds>(f.last_time.time_since_epoch()).count());
  // The cumulative quantity makes adding up needless: fills of 30 and then 70 shares carry 30 and
  // 100, and the last one gives 100.
  o.filledQuantity = e.cum_qty;
  o.averagePrice = e.avg_price;
  o.orderId = std::to_string(e.order_id);
  o.orderChainId = std::to_string(e.perm_id);
  auto it = open.orders.find(e.perm_id);
  if (it == open.orders.end()) {
    o.status = "FILLED";
    o.quantity = e.cum_qty;
    return o;
  }
  auto st = open.statuses.find(e.perm_id);
  // The order may be open without any status having arrived; the conversion is then given a null
  // pointer.
  Order working = order_from_ibkr(*it->second, st == open.statuses.end() ? nullptr : st->second);
  o.status = working.status;
  o.type = working.type;
  o.tif = working.tif;
  o.limitPrice = working.limitPrice;
  o.quantity = working.quantity;
  return o;
}

}  // namespace

tws::ExecutionFilter history_filter(std::int64_t from_ms, std::string account) {
  tws::ExecutionFilter f;
  f.account = std::move(account);
  // Rounds down, so the request never starts after the range: 1500 ms becomes second 1, and the
  // extra half second is cut off later by the check against from_ms.
  f.time = tws::execution_filter_time(
      std::chrono::floor<std::chrono::seconds>(sys_seconds() + milliseconds(from_ms)));
  return f;
}

Result<std::vector<Order>> orders_from_executions(
    const std::vector<tws::Execution>& executions,
    const std::vector<tws::OpenOrderItem>& open_orders, std::int64_t from_ms, std::int64_t to_ms,
    std::optional<std::chrono::minutes> gateway_offset) {
  std::vector<std::int64_t> first_seen;  // permIds in the order of their first fill in range
  std::map<std::int64_t, Fills> by_perm_id;
  for (const tws::Execution& e : executions) {
    auto t = tws::parse_execution_time(e.time, gateway_offset);
    // Time and side are checked before the range, so one unreadable execution fails the whole
    // history even if it would have fallen outside.
    if (!t) return fail(bad_execution(e, t.error().text()));
    if (e.side != "BOT" && e.side != "SLD")
      return fail(
          bad_execution(e, "the side " + tws::quote_peer_text(e.side) + " is neither BOT nor SLD"));
    std::int64_t ms = std::chrono::duration_cast<milliseconds>(t->time_since_epoch()).count();
    // Both ends of the range are included.
    if (ms < from_ms || ms > to_ms) continue;
    auto [it, added] = by_perm_id.try_emplace(e.perm_id);
    if (added) first_seen.push_back(e.perm_id);
    // The comparison lets a later arrival win among equal times, which matters because the times
    // have whole seconds only.
    if (it->second.last == nullptr || *t >= it->second.last_time) it->second = Fills{&e, *t};
  }
  OpenByPermId open = index_open_orders(open_orders);
  std::vector<Order> orders;
  orders.reserve(first_seen.size());
  for (std::int64_t perm_id : first_seen)
    orders.push_back(order_from_fills(by_perm_id[perm_id], open));
  return orders;
}

}  // namespace larkdesk::ibkr
