/*
 * Hands each decoded message to the queues waiting for it. dispatch notes the frame size and
 * visits the matching route overload, which finds its queues by request id, order id or message
 * kind. End markers finish a queue without an error, TWS errors finish it with one, and the route
 * is then forgotten. Order traffic also goes to the order-update streams, and a queue there that
 * refuses a push is removed.
 */
#include "router.hpp"

#include <variant>

namespace larkdesk::tws {

namespace {

// TWS's connectivity notices: IB lost, restored with data lost, restored with data kept.
constexpr int kConnectivityLost = 1100;
// Both restored codes only clear connectivity_lost; replies that 1100 ended are not reopened.
constexpr int kConnectivityRestored = 1101;
constexpr int kConnectivityRestoredKeptData = 1102;

// A row whose key has no route is dropped, as happens when it arrives after its request ended. A
// refused push removes the route.
template <typename M, typename T>
void push_keyed(M& routes, int key, T item, std::size_t message_bytes) {
  auto it = routes.find(key);
  if (it != routes.end() && !it->second->push(std::move(item), message_bytes)) routes.erase(it);
}

// Clearing drops only the map's share of each queue; another holder of the pointer keeps the queue
// alive.
template <typename M>
void end_keyed(M& routes, const Error& why) {
  for (auto& [k, q] : routes) q->finish(why);
  routes.clear();
}

template <typename M>
void finish_keyed(M& routes, int key) {
  auto it = routes.find(key);
  if (it == routes.end()) return;
  it->second->finish(std::nullopt);
  routes.erase(it);
}

}  // namespace

Error tws_error(const TwsMessage& m) {
  return Error::io("TWS error " + std::to_string(m.code) + ": " + m.text);
}

// The size is kept in a member because the route overloads take only the message. They may move
// rows out of msg, so its content must not be relied on afterwards.
void Routes::dispatch(Incoming& msg, std::size_t message_bytes) {
  message_bytes_ = message_bytes;
  std::visit([&](auto& m) { route(m); }, msg);
}

void Routes::end_all(const Error& why) {
  for (auto& q : accounts_waiters) q->finish(why);
  accounts_waiters.clear();
  end_keyed(summaries, why);
  end_keyed(details, why);
  end_keyed(samples, why);
  end_keyed(pnls, why);
  end_keyed(executions, why);
  end_keyed(cancels, why);
  if (positions) positions->finish(why);
  positions.reset();
  if (open_orders) open_orders->finish(why);
  open_orders.reset();
  for (auto& q : order_updates) q->finish(why);
  order_updates.clear();
}

// Several cancel streams may share an order id, so the queue pointer picks the right one.
void Routes::drop_cancel(int order_id, const StreamQueue<CancelUpdate>* q) {
  auto [lo, hi] = cancels.equal_range(order_id);
  for (auto it = lo; it != hi; ++it)
    if (it->second.get() == q) {
      cancels.erase(it);
      return;
    }
}

void Routes::to_order_updates(const OrderUpdate& u) {
  // The predicate does the delivery: it runs once per stream, and a refused push removes that
  // stream.
  std::erase_if(order_updates, [&](auto& q) { return !q->push(u, message_bytes_); });
}

void Routes::route(NextValidId& m) {
  // Raises the counter to the larger value: at 12, an id of 10 changes nothing and 20 makes it 20.
  // A failed exchange reloads cur, so an id raised meanwhile by another thread is compared again.
  int cur = next_order_id.load();
  while (cur < m.order_id && !next_order_id.compare_exchange_weak(cur, m.order_id)) {
  }
  have_next_id = true;
}

void Routes::route(ManagedAccounts& m) {
  have_accounts = true;
  for (auto& q : accounts_waiters) {
    q->push(m.accounts, message_bytes_);
    q->finish(std::nullopt);
  }
  accounts_waiters.clear();
}

void Routes::note_connectivity(const TwsMessage& m) {
  if (m.code == kConnectivityLost) {
    connectivity_lost = m;
    // The replies that wait for IB's data; the accounts come from TWS itself, and P&L and
    // cancel streams go on once the connectivity is back.
    Error why = tws_error(m);
    end_keyed(summaries, why);
    end_keyed(details, why);
    end_keyed(samples, why);
    if (positions) positions->finish(why);
    positions.reset();
    if (open_orders) open_orders->finish(why);
    open_orders.reset();
  } else if (m.code == kConnectivityRestored || m.code == kConnectivityRestoredKeptData) {
    connectivity_lost.reset();
  }
}

void Routes::route(TwsMessage& m) {
  // Only the first such error is kept, and only until both the accounts and the next id have
  // arrived.
  if ((!have_accounts || !have_next_id) && m.id == -1 && !m.is_notice() && !handshake_error)
    handshake_error = m;
  // Code 1100 counts as a notice, so it is handled here, apart from the notice checks below.
  if (m.id == -1) note_connectivity(m);
  if (m.id != -1) {
    // A keyed request: a notice for it is dropped, anything else ends it.
    auto end_request = [&](auto& routes) {
      auto it = routes.find(m.id);
      if (it == routes.end()) return false;
      if (!m.is_notice()) {
        it->second->finish(tws_error(m));
        routes.erase(it);
      }
      // True even for a notice, so that it is swallowed here and does not reach the order-update
      // streams.
      return true;
    };
    // Requests are tried before cancel streams, so a request id must differ from the order id of
    // an open cancel.
    if (end_request(summaries) || end_request(details) || end_request(samples) ||
        end_request(pnls) || end_request(executions))
      return;
    // A cancel stream sees every message for its order; one that is not a notice ends it.
    auto [lo, hi] = cancels.equal_range(m.id);
    for (auto it = lo; it != hi;) {
      it->second->push(m, message_bytes_);
      if (!m.is_notice()) {
        it->second->finish(tws_error(m));
        // erase returns the next entry; the erased iterator cannot be advanced.
        it = cancels.erase(it);
      } else {
        ++it;
      }
    }
  }
  to_order_updates(m);
}

void Routes::route(AccountSummaryMsg& m) {
  push_keyed(summaries, m.req_id, std::move(m.row), message_bytes_);
}
void Routes::route(AccountSummaryEnd& m) { finish_keyed(summaries, m.req_id); }

void Routes::route(PositionRow& m) {
  if (positions) positions->push(std::move(m), message_bytes_);
}

void Routes::route(PositionEnd&) {
  if (positions) positions->finish(std::nullopt);
  positions.reset();
}

void Routes::route(OpenOrder& m) {
  // Pushed as a copy, because the order-update streams still need the message.
  if (open_orders) open_orders->push(m, message_bytes_);
  to_order_updates(m);
}

void Routes::route(OrderStatus& m) {
  if (open_orders) open_orders->push(m, message_bytes_);
  auto [lo, hi] = cancels.equal_range(m.order_id);
  for (auto it = lo; it != hi;) {
    if (it->second->push(m, message_bytes_))
      ++it;
    else
      it = cancels.erase(it);
  }
  to_order_updates(m);
}

void Routes::route(OpenOrderEnd&) {
  if (open_orders) open_orders->finish(std::nullopt);
  open_orders.reset();
}

void Routes::route(Execution& m) {
  // Checked first because push_keyed would silently drop a fill that has no open request.
  if (executions.count(m.req_id) != 0) {
    push_keyed(executions, m.req_id, std::move(m), message_bytes_);
    return;
  }
  to_order_updates(m);
}
void Routes::route(ExecDetailsEnd& m) { finish_keyed(executions, m.req_id); }
void Routes::route(CommissionReport& m) { to_order_updates(m); }

void Routes::route(SymbolSamples& m) {
  auto it = samples.find(m.req_id);
  if (it == samples.end()) return;
  // The message is charged once, with its first description.
  std::size_t bytes = message_bytes_;
  for (auto& d : m.descriptions) {
    if (!it->second->push(std::move(d), bytes)) break;
    // A 900-byte message with three descriptions is charged 900, 0 and 0.
    bytes = 0;
  }
  it->second->finish(std::nullopt);
  samples.erase(it);
}

void Routes::route(ContractDataMsg& m) {
  push_keyed(details, m.req_id, std::move(m.details), message_bytes_);
}
void Routes::route(ContractDataEnd& m) { finish_keyed(details, m.req_id); }
// P&L has no end marker; the route stays until a push is refused, an error arrives or end_all
// runs.
void Routes::route(PnlMsg& m) { push_keyed(pnls, m.req_id, m.pnl, message_bytes_); }

}  // namespace larkdesk::tws
