/*
 * Pairs two kinds of messages that may arrive in either order. The latest of each kind is kept per
 * key, and whichever arrives is converted together with its stored partner.
 */
#include "order_tracker.hpp"

#include <utility>
#include <variant>

namespace larkdesk::ibkr {

std::optional<Order> OrderTracker::take(tws::OrderUpdate update) {
  if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
    const OrderKey key = order_key(*open);
    auto status = statuses_.find(key);
    Order order = order_from_ibkr(*open, status == statuses_.end() ? nullptr : &status->second);
    // The move must follow the conversion above, which still reads the message.
    open_orders_.insert_or_assign(key, std::move(*open));
    return order;
  }
  if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
    const OrderKey key = order_key(*status);
    auto stored = statuses_.insert_or_assign(key, std::move(*status)).first;
    if (auto open = open_orders_.find(key); open != open_orders_.end())
      return order_from_ibkr(open->second, &stored->second);
  }
  // Executions, commission reports and notices carry nothing the events need.
  return std::nullopt;
}

}  // namespace larkdesk::ibkr
