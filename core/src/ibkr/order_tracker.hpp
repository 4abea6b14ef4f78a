#pragma once
// Which openOrder and orderStatus messages belong to one order, and the order they make
// together: the open-orders snapshot and the order-update stream pair them alike.

#include <map>
#include <optional>

#include "ibkr/convert.hpp"
#include "tws/records.hpp"
#include "types.hpp"

namespace larkdesk::ibkr {

/// The orders of a stream of order messages so far: every openOrder, and every orderStatus of an
/// order whose openOrder was seen, gives that order with its latest status. Messages belong
/// together by order_key (client and order id, or the permId of an order entered in TWS).
class OrderTracker {
 public:
  /// The order `update` changes; absent for an orderStatus of an unseen order and for
  /// executions, commission reports and notices.
  std::optional<Order> take(tws::OrderUpdate update);

 private:
  std::map<OrderKey, tws::OpenOrder> open_orders_;
  std::map<OrderKey, tws::OrderStatus> statuses_;
};

}  // namespace larkdesk::ibkr
