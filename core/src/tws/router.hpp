#pragma once
// Where each message from TWS goes. The open requests and streams of one connection, keyed by
// request id (keyed replies), by order id (cancel streams) or by message kind (replies without
// a request id), and the routing of every decoded message to them or to the order-update
// streams. No I/O; the client owns one Routes and guards it with its mutex.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "tws/decode.hpp"
#include "tws/records.hpp"
#include "tws/stream.hpp"

namespace larkdesk::tws {

template <typename T>
using Queue = std::shared_ptr<StreamQueue<T>>;

template <typename T>
Queue<T> make_queue() {
  return std::make_shared<StreamQueue<T>>();
}

/// The queue of a reply, which ends with its last row.
template <typename T>
Queue<T> make_reply_queue() {
  return std::make_shared<StreamQueue<T>>(StreamQueue<T>::Kind::Reply);
}

/// An error reply of TWS as the failure of a request: "TWS error {code}: {text}".
Error tws_error(const TwsMessage& m);

/// Not thread-safe (except next_order_id): every member is used under the client's mutex.
struct Routes {
  /// The next order id to hand out; raised (never lowered) by every nextValidId.
  std::atomic<int> next_order_id{0};
  bool have_accounts = false;  ///< a managedAccounts message arrived
  bool have_next_id = false;   ///< a nextValidId message arrived
  /// The first failure TWS reported before the session was ready (e.g. 326, client id in use).
  std::optional<TwsMessage> handshake_error;
  /// TWS's error 1100 while IB's connectivity is lost; cleared by 1101 or 1102 (restored).
  std::optional<TwsMessage> connectivity_lost;

  std::vector<Queue<std::vector<std::string>>> accounts_waiters;
  std::map<int, Queue<AccountSummaryRow>> summaries;
  std::map<int, Queue<ContractDetails>> details;
  std::map<int, Queue<ContractDescription>> samples;
  std::map<int, Queue<Pnl>> pnls;
  std::map<int, Queue<Execution>> executions;
  std::multimap<int, Queue<CancelUpdate>> cancels;
  Queue<PositionRow> positions;
  Queue<OpenOrderItem> open_orders;
  std::vector<Queue<OrderUpdate>> order_updates;

  /// Delivers one message: a reply to its request (an end marker ends it; an error reply that
  /// is not a notice ends it with the error; an execution goes to the reqExecutions reply of its
  /// request id, and a live fill or one of no open request to the order-update streams), order
  /// traffic to the open-orders reply, the cancel
  /// streams of its order id and every order-update stream; error messages that belong to no
  /// request go to the order-update streams. Error 1100 (IB's connectivity lost) also ends
  /// every reply that waits for IB's data with that error: none comes until it is restored.
  /// `message_bytes` (the size of its frame) is charged to every queue it goes to.
  void dispatch(Incoming& msg, std::size_t message_bytes = 0);

  /// Ends every open request and stream with `why` and forgets them.
  void end_all(const Error& why);

  /// Forgets the cancel stream `q` of `order_id`; nothing when it has already ended.
  void drop_cancel(int order_id, const StreamQueue<CancelUpdate>* q);

 private:
  std::size_t message_bytes_ = 0;  // of the message being dispatched

  void route(NextValidId& m);
  void route(ManagedAccounts& m);
  void route(TwsMessage& m);
  void route(AccountSummaryMsg& m);
  void route(AccountSummaryEnd& m);
  void route(PositionRow& m);
  void route(PositionEnd&);
  void route(OpenOrder& m);
  void route(OrderStatus& m);
  void route(OpenOrderEnd&);
  void route(Execution& m);
  void route(CommissionReport& m);
  void route(SymbolSamples& m);
  void route(ContractDataMsg& m);
  void route(ContractDataEnd& m);
  void route(PnlMsg& m);
  void route(ExecDetailsEnd& m);
  void route(CurrentTime&) {}
  void route(Unhandled&) {}
  void to_order_updates(const OrderUpdate& u);
  void note_connectivity(const TwsMessage& m);
};

}  // namespace larkdesk::tws
