// Routing of decoded messages to the open requests and streams, without a socket.
#include "tws/router.hpp"

#include <gtest/gtest.h>

namespace larkdesk::tws {
namespace {

using namespace std::chrono_literals;

TwsMessage msg(int id, int code, std::string text = "text") {
  return TwsMessage{id, code, std::move(text), ""};
}

template <typename T>
std::vector<T> drain(StreamQueue<T>& q, std::optional<Error>* end = nullptr) {
  std::vector<T> out;
  for (;;) {
    bool ended = false;
    auto r = q.take(real_clock(), real_clock().now(), &ended);
    if (!r) {
      if (end) *end = r.error();
      return out;
    }
    if (!*r) return out;
    out.push_back(std::move(**r));
  }
}

TEST(TwsRouter, NoticesNeverEndARequestErrorsEndOnlyTheirOwn) {
  Routes r;
  auto mine = make_queue<AccountSummaryRow>();
  auto other = make_queue<AccountSummaryRow>();
  auto updates = make_queue<OrderUpdate>();
  r.summaries[7] = mine;
  r.summaries[8] = other;
  r.order_updates.push_back(updates);

  Incoming notice = msg(7, 2104);
  r.dispatch(notice);
  EXPECT_TRUE(mine->open());
  Incoming row = AccountSummaryMsg{7, {"DU1", "NetLiquidation", "1", "USD"}};
  r.dispatch(row);
  Incoming failure = msg(7, 321, "bad request");
  r.dispatch(failure);
  EXPECT_FALSE(mine->open());
  EXPECT_TRUE(other->open());
  EXPECT_EQ(r.summaries.count(7), 0u);
  std::optional<Error> end;
  EXPECT_EQ(drain(*mine, &end).size(), 1u);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text(), "TWS error 321: bad request");
  // Neither message for the request reaches the order updates; a notice of the session does.
  Incoming session_notice = msg(-1, 2158);
  r.dispatch(session_notice);
  auto got = drain(*updates);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<TwsMessage>(got[0]).code, 2158);
}

TEST(TwsRouter, HandshakeFailureIsTheFirstNonNoticeOfTheSession) {
  Routes r;
  Incoming a = msg(-1, 2104);
  Incoming b = msg(-1, 326, "in use");
  Incoming c = msg(-1, 502, "later");
  r.dispatch(a);
  EXPECT_FALSE(r.handshake_error);
  r.dispatch(b);
  r.dispatch(c);
  ASSERT_TRUE(r.handshake_error);
  EXPECT_EQ(r.handshake_error->code, 326);
}

// Error 1100 ends every reply that waits for IB's data, as none comes until TWS reports the
// connectivity restored; the subscriptions and the order updates go on.
TEST(TwsRouter, LostConnectivityEndsTheRepliesWaitingForIb) {
  Routes r;
  auto summary = make_reply_queue<AccountSummaryRow>();
  auto details = make_reply_queue<ContractDetails>();
  auto positions = make_reply_queue<PositionRow>();
  auto open = make_reply_queue<OpenOrderItem>();
  auto pnl = make_queue<Pnl>();
  auto updates = make_queue<OrderUpdate>();
  r.summaries[7] = summary;
  r.details[8] = details;
  r.positions = positions;
  r.open_orders = open;
  r.pnls[9] = pnl;
  r.order_updates.push_back(updates);

  Incoming lost = msg(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
  r.dispatch(lost);
  const std::string why =
      "TWS error 1100: Connectivity between IB and Trader Workstation has been lost.";
  std::optional<Error> a, b, c, d;
  drain(*summary, &a);
  drain(*details, &b);
  drain(*positions, &c);
  drain(*open, &d);
  for (const auto* end : {&a, &b, &c, &d}) {
    ASSERT_TRUE(*end);
    EXPECT_EQ((*end)->text(), why);
  }
  EXPECT_TRUE(r.summaries.empty() && r.details.empty() && !r.positions && !r.open_orders);
  EXPECT_TRUE(pnl->open());
  EXPECT_EQ(drain(*updates).size(), 1u);
  ASSERT_TRUE(r.connectivity_lost);
  EXPECT_EQ(r.connectivity_lost->code, 1100);

  // A data-farm notice changes nothing; "restored" (with or without the data) clears it.
  for (int restored : {1101, 1102}) {
    SCOPED_TRACE(restored);
    r.dispatch(lost);
    Incoming farm = msg(-1, 2104);
    r.dispatch(farm);
    EXPECT_TRUE(r.connectivity_lost);
    Incoming back = msg(-1, restored);
    r.dispatch(back);
    EXPECT_FALSE(r.connectivity_lost);
  }
}

TEST(TwsRouter, OrderTrafficReachesEveryInterestedStream) {
  Routes r;
  auto cancel = make_queue<CancelUpdate>();
  auto open = make_queue<OpenOrderItem>();
  auto updates = make_queue<OrderUpdate>();
  r.cancels.emplace(5, cancel);
  r.open_orders = open;
  r.order_updates.push_back(updates);

  OrderStatus pending;
  pending.order_id = 5;
  pending.status = "PendingCancel";
  OrderStatus submitted;
  submitted.order_id = 6;
  submitted.status = "Submitted";
  Incoming status = pending;
  Incoming other_order = submitted;
  Incoming warning = msg(5, 399, "warning");
  Incoming cancelled = msg(5, 202, "Order Canceled - reason:");
  Incoming end = OpenOrderEnd{};
  for (Incoming* m : {&status, &other_order, &warning, &cancelled, &end}) r.dispatch(*m);

  std::optional<Error> why;
  auto c = drain(*cancel, &why);
  ASSERT_EQ(c.size(), 3u);  // its status, the warning, the final message
  EXPECT_EQ(std::get<OrderStatus>(c[0]).status, "PendingCancel");
  EXPECT_EQ(std::get<TwsMessage>(c[2]).code, 202);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->text(), "TWS error 202: Order Canceled - reason:");
  EXPECT_TRUE(r.cancels.empty());

  std::optional<Error> open_end;
  EXPECT_EQ(drain(*open, &open_end).size(), 2u);
  EXPECT_FALSE(open_end);  // ended normally at openOrderEnd
  EXPECT_FALSE(r.open_orders);
  EXPECT_EQ(drain(*updates).size(), 4u);
}

// The executions of a reqExecutions reply go to that request only; a live fill (request id -1)
// and a reply no request waits for go to the order updates, as do the commission reports.
TEST(TwsRouter, ExecutionsGoToTheirRequestLiveFillsToTheUpdates) {
  Routes r;
  auto mine = make_reply_queue<Execution>();
  auto failing = make_reply_queue<Execution>();
  auto updates = make_queue<OrderUpdate>();
  r.executions[7] = mine;
  r.executions[8] = failing;
  r.order_updates.push_back(updates);

  auto fill = [](int req_id, std::string exec_id) {
    Execution e;
    e.req_id = req_id;
    e.exec_id = std::move(exec_id);
    return Incoming(std::move(e));
  };
  Incoming kept = fill(7, "k.1");
  Incoming live = fill(-1, "live.1");
  Incoming stray = fill(9, "stray.1");
  Incoming commission = CommissionReport{"k.1", 1.0, "USD", std::nullopt, std::nullopt, 0};
  Incoming notice = msg(7, 2104);
  Incoming end = ExecDetailsEnd{7};
  Incoming refused = msg(8, 321, "bad filter");
  for (Incoming* m : {&kept, &live, &stray, &commission, &notice, &end, &refused}) r.dispatch(*m);

  std::optional<Error> why;
  auto got = drain(*mine, &why);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].exec_id, "k.1");
  EXPECT_FALSE(why);  // ended normally at execDetailsEnd
  EXPECT_EQ(drain(*failing, &why).size(), 0u);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->text(), "TWS error 321: bad filter");
  EXPECT_TRUE(r.executions.empty());

  auto u = drain(*updates);
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(std::get<Execution>(u[0]).exec_id, "live.1");
  EXPECT_EQ(std::get<Execution>(u[1]).exec_id, "stray.1");
  EXPECT_EQ(std::get<CommissionReport>(u[2]).exec_id, "k.1");
}

// What a message is charged is the size of its frame, wherever it goes: an endless positions
// reply ends with an error instead of growing until the memory runs out.
TEST(TwsRouter, MessagesAreChargedTheirFrameSize) {
  Routes r;
  auto positions = make_reply_queue<PositionRow>();
  auto updates = make_queue<OrderUpdate>();
  r.positions = positions;
  r.order_updates.push_back(updates);
  constexpr std::size_t kFrame = std::size_t{50} << 20;
  std::size_t delivered = 0;
  std::optional<Error> end;
  for (int i = 0; i < 8; ++i) {
    Incoming row = PositionRow{};
    r.dispatch(row, kFrame);
    delivered += drain(*positions, &end).size();  // taken as it comes
  }
  EXPECT_EQ(delivered, 5u);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text(), "TWS sent more than 256 MiB in one reply");
  // Unsolicited traffic nobody takes is bounded the same way.
  Incoming notice = msg(-1, 2104, std::string(1000, 'n'));
  r.dispatch(notice, 2 * kFrame);
  EXPECT_FALSE(updates->open());
  EXPECT_TRUE(r.order_updates.empty());
}

TEST(TwsRouter, NextValidIdOnlyRaisesTheCounter) {
  Routes r;
  Incoming a = NextValidId{10};
  Incoming b = NextValidId{4};
  r.dispatch(a);
  EXPECT_EQ(r.next_order_id.fetch_add(1), 10);
  EXPECT_EQ(r.next_order_id.fetch_add(1), 11);
  r.dispatch(b);
  EXPECT_EQ(r.next_order_id.load(), 12);
  EXPECT_TRUE(r.have_next_id);
}

TEST(TwsRouter, EndAllEndsEverythingWithTheReason) {
  Routes r;
  auto pnl = make_queue<Pnl>();
  auto updates = make_queue<OrderUpdate>();
  r.pnls[1] = pnl;
  r.order_updates.push_back(updates);
  r.end_all(Error::io("TWS connection closed"));
  std::optional<Error> a, b;
  drain(*pnl, &a);
  drain(*updates, &b);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text(), "TWS connection closed");
  EXPECT_EQ(b->text(), "TWS connection closed");
  EXPECT_TRUE(r.pnls.empty() && r.order_updates.empty());
}

}  // namespace
}  // namespace larkdesk::tws
