// IbkrHandle against the gateway simulator: order entry and cancellation, symbol search,
// instrument details, account switching, on-demand lists, the unsupported operations and
// disconnect.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ibkr/handle.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr_sim.hpp"

namespace larkdesk::ibkr {
namespace {

using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;
using test::config_for;
using test::fast_options;

// Each test runs against its own simulator and a handle obtained through the same connect call as
// a real session. A test drives the handle, then checks either what the handle returns or what the
// simulator logged, looked up by message id: 3 for placed orders, 4 for cancels. The log can lag
// behind a call, so tests that count messages may have to wait first. As the simulator is fresh
// each time, order ids start again at 1000 in every test.
class IbkrHandleSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.running()) << sim_.error();
    auto s = connect(config_for(sim_.address()), fast_options(recorded_));
    ASSERT_TRUE(s) << s.error().to_string();
    // The cast is unchecked and relies on config_for choosing the Ibkr broker.
    handle_ = std::static_pointer_cast<IbkrHandle>(s->handle);
  }

  // The working orders the gateway reports now, by order id.
  std::optional<Order> open_order(const std::string& id) {
    auto orders = handle_->get_orders();
    EXPECT_TRUE(orders) << orders.error().to_string();
    // EXPECT_TRUE records a failure but carries on, and ASSERT cannot be used in a function that
    // returns a value, so this return keeps the loop from reading a failed result.
    if (!orders) return std::nullopt;
    for (const auto& o : *orders)
      if (o.orderId == id) return o;
    return std::nullopt;
  }

  // Members are destroyed in reverse order: the handle goes first, while the recorded environment
  // its session points to and the simulator still exist.
  GatewaySim sim_;
  test::RecordedEnv recorded_;
  std::shared_ptr<IbkrHandle> handle_;
};

TEST_F(IbkrHandleSim, PlacesOrdersAsTheyAreMapped) {
  // The first strings and the price go into place_order; the last three are what get_orders must
  // report afterwards. An empty tif, for example, comes back as DAY.
  struct Case {
    const char *side, *type, *tif;
    std::optional<double> price;
    const char *action, *tws_type, *tws_tif;
  };
  // Limit prices far from the fill price, so that the orders stay working.
  const Case cases[] = {
      {"BUY", "LIMIT", "GTC", 1.0, "BUY", "LIMIT", "GTC"},
      {"buy", "LIMIT", "GTD", 10000.0, "SELL", "LIMIT", "DAY"},
      {"SELL_SHORT", "LIMIT", "IOC", 10000.0, "SELL", "LIMIT", "IOC"},
      {"BUY", "LIMIT", "", 2.0, "BUY", "LIMIT", "DAY"},
  };
  // Each accepted order takes the next id, so the four cases use 1000 to 1003 and the market order
  // below gets 1004.
  int expected_id = 1000;  // the scenario's nextValidId
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.tif);
    auto r =
        handle_->place_order("AAPL", c.side, 3, c.type, c.price, 99.0, c.tif, "OPEN", "265598");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "Order " + std::to_string(expected_id) + " submitted");
    auto o = open_order(std::to_string(expected_id));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->side, c.action);
    EXPECT_EQ(o->type, c.tws_type);
    EXPECT_EQ(o->tif, c.tws_tif);
    EXPECT_EQ(o->quantity, 3);
    EXPECT_EQ(o->limitPrice, c.price);
    // place_order takes no account; the order carries the one the handle holds.
    EXPECT_EQ(o->account, "DU1234567");
    ++expected_id;
  }
  // A market order goes out as MKT and fills at once; its price argument is ignored.
  auto m = handle_->place_order("MSFT", "BUY", 1, "MARKET", 5.0, std::nullopt, "DAY", {}, {});
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(*m, "Order 1004 submitted");
  // Four limit orders and this one make five. Without the wait, back() could still be the last
  // limit order.
  ASSERT_TRUE(sim_.wait_for_messages(3, 5));
  auto placed = sim_.messages(3).back();
  EXPECT_NE(std::find(placed.begin(), placed.end(), "MKT"), placed.end());
  // The search compares whole fields. The quantity is 1, so a "5" could not come from there.
  EXPECT_EQ(std::find(placed.begin(), placed.end(), "5"), placed.end());
}

TEST_F(IbkrHandleSim, RefusesOrdersItCannotPlace) {
  struct Case {
    const char* type;
    std::optional<double> price;
    std::string error;
  };
  // Order types are matched case-sensitively: "market" is refused although "MARKET" is accepted.
  const Case cases[] = {
      {"LIMIT", std::nullopt, "config error: Limit price required for LIMIT orders"},
      {"market", std::nullopt, "config error: Unsupported order type: market"},
      {"STOP", 5.0, "config error: Unsupported order type: STOP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto r = handle_->place_order("AAPL", "BUY", 1, c.type, c.price, {}, "DAY", {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_TRUE(sim_.messages(3).empty());
  // The price check comes before the client: the same text after disconnect.
  handle_->disconnect();
  auto after = handle_->place_order("AAPL", "BUY", 1, "LIMIT", {}, {}, "DAY", {}, {});
  ASSERT_FALSE(after);
  // text() is the bare message; to_string() puts the "config error: " prefix in front, as in the
  // cases above.
  EXPECT_EQ(after.error().text(), "Limit price required for LIMIT orders");
  // A market order needs no price, so it passes that check and fails on the dropped client
  // instead.
  auto market = handle_->place_order("AAPL", "BUY", 1, "MARKET", {}, {}, "DAY", {}, {});
  ASSERT_FALSE(market);
  EXPECT_EQ(market.error().text(), "IBKR client disconnected");
}

TEST_F(IbkrHandleSim, CancelsByNumericId) {
  // The id is parsed as a number, so the plus sign is accepted and does not appear in the reply or
  // in the message sent.
  auto r = handle_->cancel_order("ignored", "+101");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "Order 101 cancelled");
  // cancel_order waits for the gateway's answer, so the order is already gone from the list here.
  EXPECT_FALSE(open_order("101"));
  auto cancels = sim_.messages(4);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0][2], "101");

  // TWS refuses unknown and filled orders; the wait ends with the refusal, not the time limit.
  auto unknown = handle_->cancel_order("", "4242");
  ASSERT_TRUE(unknown) << unknown.error().to_string();
  EXPECT_EQ(*unknown, "Order 4242 cancelled");

  // 2147483648 is one more than a 32-bit signed integer can hold; the others are not whole numbers
  // at all.
  for (const char* bad : {"4 2", "", "2147483648", "abc", "-"}) {
    SCOPED_TRACE(bad);
    auto e = handle_->cancel_order("", bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), std::string("config error: Invalid order ID: ") + bad);
  }
  // The two are 101 and 4242: an invalid id is refused before anything is sent.
  EXPECT_EQ(sim_.messages(4).size(), 2u);
}

TEST_F(IbkrHandleSim, ClosePositionIsNotOffered) {
  auto r = handle_->close_position("anything", "AAPL");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "config error: Use close_symbol_position for AAPL instead");
}

TEST_F(IbkrHandleSim, SearchesSymbols) {
  auto r = handle_->search_symbol("AAP");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "265598");
  EXPECT_EQ((*r)[0].symbol, "AAPL");
  EXPECT_EQ((*r)[0].description, "APPLE INC");
  EXPECT_EQ((*r)[0].type, "Stock");
  EXPECT_EQ((*r)[0].exchange, "SMART");
  // A missing description is left unset.
  EXPECT_FALSE((*r)[1].description);
  EXPECT_EQ((*r)[1].exchange, "SMART");
}

TEST_F(IbkrHandleSim, InstrumentDetails) {
  auto aapl = handle_->get_instrument_info("AAPL");
  ASSERT_TRUE(aapl) << aapl.error().to_string();
  EXPECT_EQ(aapl->id, "265598");
  EXPECT_EQ(aapl->description, "APPLE INC");
  EXPECT_EQ(aapl->type, "Stock");
  EXPECT_EQ(aapl->currency, "USD");
  EXPECT_EQ(aapl->priceIncrement, 0.01);
  EXPECT_EQ(aapl->tradingHours, "20250415:0400-20250415:2000; 20250416:0400-20250416:2000");

  auto odd = handle_->get_instrument_info("ODD");
  ASSERT_TRUE(odd) << odd.error().to_string();
  // Missing numbers stay unset, while missing trading hours come back as an empty string.
  EXPECT_FALSE(odd->priceIncrement);
  EXPECT_FALSE(odd->multiplier);
  EXPECT_EQ(odd->tradingHours, "");

  auto none = handle_->get_instrument_info("NOPE");
  ASSERT_FALSE(none);
  // rfind with position 0 returns 0 only if the text starts with this prefix, so the rest of TWS's
  // message is left open.
  EXPECT_EQ(none.error().text().rfind("Contract details failed: TWS error 200", 0), 0u)
      << none.error().text();
}

TEST_F(IbkrHandleSim, SwitchesAccountWithoutAskingTws) {
  // Connect's last requests may still be on their way into the simulator's log: count once the
  // log has stopped growing.
  auto settled_count = [&] {
    auto n = sim_.message_ids().size();
    // Two equal counts 150 ms apart mean the log has settled; there is no upper limit on the wait.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      auto m = sim_.message_ids().size();
      if (m == n) return n;
      n = m;
    }
  };
  auto before = settled_count();
  ASSERT_TRUE(handle_->switch_account("DU7654321"));
  // Settling again gives a request sent by the switch time to show up in the count.
  EXPECT_EQ(settled_count(), before);
  EXPECT_EQ(handle_->account_id(), "DU7654321");
  auto p = handle_->get_positions();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].quantity, 10.5);

  // An account code that TWS does not manage is accepted as well; it shows only as an empty
  // position list, not as an error.
  ASSERT_TRUE(handle_->switch_account("NOT-MANAGED"));
  auto none = handle_->get_positions();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Newly placed orders use the new code.
  ASSERT_TRUE(handle_->place_order("AAPL", "BUY", 1, "LIMIT", 1.0, {}, "DAY", {}, {}));
  auto placed = open_order("1000");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->account, "NOT-MANAGED");
}

TEST_F(IbkrHandleSim, UnsupportedOperationsAndDefaults) {
  // All three calls run while the list is built, before the first check.
  for (auto r : {handle_->request_short_locate("AAPL", 100, "X"), handle_->accept_short_locate("1"),
                 handle_->decline_short_locate("1")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Http);
    EXPECT_EQ(r.error().to_string(), "HTTP error: Short locate not supported");
  }
  // Unlike the short locates, these report success; only the result is checked here.
  EXPECT_TRUE(handle_->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(handle_->subscribe_depth({"AAPL"}, {}));
  EXPECT_TRUE(handle_->subscribe_timeandsale({"AAPL"}, {}));
  EXPECT_TRUE(handle_->request_order_history(0, 1));
}

TEST_F(IbkrHandleSim, DisconnectTwice) {
  // Remembers how many lines connect has already written, so that the comparison covers only those
  // from disconnect.
  std::size_t first = recorded_.diag.lines().size();
  handle_->disconnect();
  handle_->disconnect();
  EXPECT_EQ(recorded_.diag.text(first),
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client already gone\n");
  EXPECT_TRUE(handle_->shutdown_flag()->load());
  // The id "1" is valid, so cancel_order gets past its id check and fails on the missing client
  // like the others.
  for (auto err : {handle_->get_positions().error(), handle_->get_orders().error(),
                   handle_->search_symbol("A").error(), handle_->get_instrument_info("A").error(),
                   handle_->cancel_order("", "1").error()}) {
    EXPECT_EQ(err.to_string(), "config error: IBKR client disconnected");
  }
}

}  // namespace
}  // namespace larkdesk::ibkr
