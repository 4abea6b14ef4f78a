// Which status belongs to which open order, in the snapshot (orders_of) and in the update stream
// (OrderTracker): orders entered in TWS all arrive with order id 0 and differ only by permId, and
// API clients number their orders independently.

#include <gtest/gtest.h>

#include "ibkr/fetch.hpp"
#include "ibkr/order_tracker.hpp"

namespace {

using namespace larkdesk;
using namespace larkdesk::ibkr;

tws::OpenOrder open_order(int id, std::int64_t perm_id, const char* symbol, int client_id = 1) {
  tws::OpenOrder o;
  o.order_id = id;
  o.order.client_id = client_id;
  o.contract.symbol = symbol;
  o.order.perm_id = perm_id;
  o.order.action = "BUY";
  o.order.order_type = "LMT";
  o.order.tif = "DAY";
  o.order.total_quantity = 100;
  o.order.account = "DU1";
  o.order_state.status = "Submitted";
  return o;
}

tws::OrderStatus status_of(int id, std::int64_t perm_id, const char* status, double filled,
                           int client_id = 1) {
  tws::OrderStatus s;
  s.order_id = id;
  s.client_id = client_id;
  s.perm_id = perm_id;
  s.status = status;
  s.filled = filled;
  s.remaining = 100 - filled;
  return s;
}

TEST(IbkrOrderTracking, SnapshotGivesEachOrderOnlyItsOwnStatus) {
  // As TWS sends them: each openOrder, then its status; then a status that came first.
  const std::vector<tws::OpenOrderItem> items = {
      open_order(0, 501, "AAPL"),
      status_of(0, 501, "Submitted", 40),
      open_order(0, 502, "MSFT"),
      status_of(0, 502, "Submitted", 0),
      status_of(7, 0, "PreSubmitted", 10),  // no permId yet: the client's order id pairs them
      open_order(7, 701, "TSLA"),
      status_of(8, 601, "Filled", 100, 2),  // client 2's order 8, not client 1's
      open_order(8, 602, "NVDA"),
  };
  std::vector<Order> orders = orders_of(items);
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[1].instrument, "MSFT");
  EXPECT_FALSE(orders[1].filledQuantity);  // not the AAPL order's 40
  EXPECT_EQ(orders[1].status, "WORKING");
  EXPECT_EQ(orders[2].filledQuantity, 10);
  EXPECT_EQ(orders[2].status, "PENDING");
  EXPECT_FALSE(orders[3].filledQuantity);
  EXPECT_EQ(orders[3].status, "WORKING");
}

TEST(IbkrOrderTracking, StreamPairsStatusesWithTheirOwnOrder) {
  OrderTracker tracker;
  EXPECT_FALSE(tracker.take(status_of(0, 501, "Submitted", 0)));  // its order not seen yet
  auto aapl = tracker.take(open_order(0, 501, "AAPL"));
  ASSERT_TRUE(aapl);
  EXPECT_EQ(aapl->filledQuantity, 0);  // the status that came first
  ASSERT_TRUE(tracker.take(open_order(0, 502, "MSFT")));

  auto filled = tracker.take(status_of(0, 501, "Filled", 100));
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->instrument, "AAPL");
  EXPECT_EQ(filled->status, "FILLED");
  auto partly = tracker.take(status_of(0, 502, "Submitted", 30));
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->instrument, "MSFT");
  EXPECT_EQ(partly->filledQuantity, 30);

  // An API order whose first status came without a permId.
  ASSERT_TRUE(tracker.take(open_order(9, 901, "TSLA")));
  auto tsla = tracker.take(status_of(9, 0, "Filled", 100));
  ASSERT_TRUE(tsla);
  EXPECT_EQ(tsla->instrument, "TSLA");
  EXPECT_FALSE(tracker.take(status_of(9, 0, "Filled", 100, 2)));  // another client's order 9

  EXPECT_FALSE(tracker.take(tws::CommissionReport{}));
}

}  // namespace
