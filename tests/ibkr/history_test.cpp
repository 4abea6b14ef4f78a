// The order history told from executions: which fills count, how they group into orders, what
// each order shows when it is still open and when it is not, and the executions that cannot be
// read.

#include "ibkr/history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace larkdesk;
using namespace larkdesk::ibkr;
using namespace std::chrono_literals;

// 2025-04-15 in New York: 04:00:00.000 to 03:59:59.999 UTC of the next day.
constexpr std::int64_t kFrom = 1744689600000;
constexpr std::int64_t kTo = 1744775999999;

tws::Execution fill(const char* exec_id, std::int64_t perm_id, int order_id, const char* symbol,
                    const char* side, const char* time, double cum_qty, double avg_price) {
  tws::Execution e;
  e.req_id = 3;
  e.exec_id = exec_id;
  e.perm_id = perm_id;
  e.order_id = order_id;
  e.contract.symbol = symbol;
  e.contract.sec_type = "STK";
  e.side = side;
  e.time = time;
  e.shares = cum_qty;
  e.price = avg_price;
  e.cum_qty = cum_qty;
  e.avg_price = avg_price;
  return e;
}

// A TSLA sell, 50 at 260, of which 20 are filled: still working.
std::vector<tws::OpenOrderItem> working_tsla() {
  tws::OpenOrder o;
  o.order_id = 12;
  o.contract.symbol = "TSLA";
  o.order.perm_id = 200;
  o.order.action = "SELL";
  o.order.total_quantity = 50;
  o.order.order_type = "LMT";
  o.order.lmt_price = 260;
  o.order.tif = "OPG";
  o.order_state.status = "PreSubmitted";
  tws::OrderStatus s;
  s.order_id = 12;
  s.perm_id = 200;
  s.status = "Submitted";
  s.filled = 20;
  s.remaining = 30;
  s.avg_fill_price = 250;
  return {o, s};
}

Order filled(const char* symbol, const char* side, const char* time, double qty, double avg,
             const char* order_id, const char* perm_id) {
  Order o;
  o.instrument = symbol;
  o.side = side;
  o.transactionTime = time;
  o.filledQuantity = qty;
  o.averagePrice = avg;
  o.orderId = order_id;
  o.orderChainId = perm_id;
  o.status = "FILLED";
  o.quantity = qty;
  return o;
}

TEST(IbkrHistory, OneOrderPerPermIdFromItsLastFillInRange) {
  const std::vector<tws::Execution> fills = {
      // AAPL in two fills, the second in New York's named zone (09:45 EDT = 13:45 UTC).
      fill("a.1", 100, 11, "AAPL", "BOT", "20250415-13:30:00", 30, 150.0),
      // TSLA, written in the gateway's zone (10:00 at UTC-4 = 14:00 UTC), still open.
      fill("t.1", 200, 12, "TSLA", "SLD", "20250415  10:00:00", 10, 250.0),
      fill("a.2", 100, 11, "AAPL", "BOT", "20250415  09:45:00 America/New_York", 100, 150.2),
      // Of two fills at the same second, the one that arrived last counts.
      fill("t.2", 200, 12, "TSLA", "SLD", "20250415-14:00:00", 20, 250.0),
      // Entered in TWS (order id 0); its later fill arrives first.
      fill("m.2", 400, 0, "MSFT", "SLD", "20250415-15:00:00", 20, 415.5),
      fill("m.1", 400, 0, "MSFT", "SLD", "20250415-14:30:00", 10, 415.0),
      // The range's bounds: its first second counts, the next day's first does not.
      fill("b.1", 500, 13, "IBM", "BOT", "20250415-04:00:00", 1, 200.0),
      fill("b.2", 600, 14, "IBM", "BOT", "20250416-04:00:00", 1, 201.0),
      // Before the range (TWS kept yesterday's fills).
      fill("y.1", 700, 15, "AMD", "BOT", "20250414-20:00:00", 5, 100.0),
  };
  auto orders = orders_from_executions(fills, working_tsla(), kFrom, kTo, -240min);
  ASSERT_TRUE(orders) << orders.error().text();

  Order tsla = filled("TSLA", "SELL", "2025-04-15T14:00:00Z", 20, 250.0, "12", "200");
  tsla.status = "WORKING";  // from its latest orderStatus
  tsla.type = "LIMIT";
  tsla.tif = "DAY";
  tsla.limitPrice = 260;
  tsla.quantity = 50;
  const std::vector<Order> want = {
      filled("AAPL", "BUY", "2025-04-15T13:45:00Z", 100, 150.2, "11", "100"),
      tsla,
      filled("MSFT", "SELL", "2025-04-15T15:00:00Z", 20, 415.5, "0", "400"),
      filled("IBM", "BUY", "2025-04-15T04:00:00Z", 1, 200.0, "13", "500"),
  };
  ASSERT_EQ(orders->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*orders)[i], want[i]);
  }
}

TEST(IbkrHistory, NoFillsInRangeIsNoOrders) {
  auto none = orders_from_executions({}, working_tsla(), kFrom, kTo, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto before =
      orders_from_executions({fill("y.1", 700, 15, "AMD", "BOT", "20250414-20:00:00", 5, 100.0)},
                             {}, kFrom, kTo, std::nullopt);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());
}

// One execution that cannot be read fails the whole history, naming it: a partial history
// would pass for a complete one. Even one outside the range, which cannot be told without its
// time.
TEST(IbkrHistory, UnreadableExecutionsFailNamingThem) {
  struct Case {
    const char* name;
    tws::Execution bad;
    std::string error;
  };
  const Case cases[] = {
      {"unreadable time", fill("x.1", 1, 1, "AAPL", "BOT", "15/04/2025 13:30", 1, 1),
       "execution \"x.1\": execution time \"15/04/2025 13:30\" is not in a form TWS writes "
       "(yyyymmdd-hh:mm:ss in UTC, or yyyymmdd  hh:mm:ss with or without a time-zone name)"},
      {"no zone and none known", fill("x.2", 1, 1, "AAPL", "BOT", "20250415  13:30:00", 1, 1),
       "execution \"x.2\": execution time \"20250415  13:30:00\" names no time zone, and the "
       "gateway's zone could not be told from its connection time"},
      {"unknown side", fill("x.3", 1, 1, "AAPL", "BUY", "20250415-13:30:00", 1, 1),
       "execution \"x.3\": the side \"BUY\" is neither BOT nor SLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tws::Execution> fills = {
        fill("ok.1", 100, 11, "AAPL", "BOT", "20250415-13:30:00", 30, 150.0), c.bad};
    auto orders = orders_from_executions(fills, {}, kFrom, kTo, std::nullopt);
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error().text(), c.error);
  }
}

TEST(IbkrHistory, FilterStartsAtTheRangeInUtc) {
  tws::ExecutionFilter f = history_filter(kFrom + 999, "DU1234567");
  EXPECT_EQ(f.time, "20250415-04:00:00");
  EXPECT_EQ(f.account, "DU1234567");
  EXPECT_EQ(f.client_id, 0);
  EXPECT_EQ(f.symbol, "");
  EXPECT_EQ(f.side, "");
}

}  // namespace
