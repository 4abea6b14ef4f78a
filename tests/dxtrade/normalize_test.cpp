// Conversions of the push channel's wire records into the broker-neutral records.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "dxtrade/normalize.hpp"

namespace larkdesk::dxtrade {
namespace {

// The first quote has a bid but no symbol and is dropped, so only AAPL remains.
TEST(PriceConversions, SkipRecordsWithoutSymbol) {
  std::vector<QuoteWire> quotes(2);
  quotes[0].bid = 1;
  quotes[1].symbol = "AAPL";
  quotes[1].bid = 1.5;
  quotes[1].ask = 1.6;
  quotes[1].markPrice = 1.55;
  quotes[1].date = 1700000000000;
  auto q = quotes_from_wire(quotes);
  ASSERT_EQ(q.size(), 1u);
  // PriceQuote is filled by position, so a change in its field order breaks these comparisons. The
  // third field holds markPrice for a quote and last for a trade; the fifth is volume, which a
  // quote does not have.
  EXPECT_EQ(q[0], (PriceQuote{1.5, 1.6, 1.55, 1700000000000, std::nullopt, "AAPL"}));

  std::vector<TradeWire> trades(1);
  trades[0].symbol = "MSFT";
  trades[0].last = 410.5;
  trades[0].volume = 1200;
  // Set apart from volume on purpose of the check: 1200 must reach the result and 5 must not.
  trades[0].quantity = 5;
  trades[0].time = 42;
  auto t = trades_from_wire(trades);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (PriceQuote{std::nullopt, std::nullopt, 410.5, 42, 1200, "MSFT"}));
}

TEST(OrderCompletion, FillsAbsentFields) {
  // ASSERT macros return without a value and cannot be used in a lambda that returns an Order. A
  // failed decode is therefore recorded with EXPECT and the work goes on with an empty order.
  auto complete = [](const char* json, const char* account) {
    auto o = json::from_text<Order>(json);
    EXPECT_TRUE(o) << json;
    Order order = o ? *o : Order{};
    complete_order(order, account);
    return order;
  };
  // The side follows the sign of the quantity when none is given: -100 gives SELL, 0 gives BUY,
  // and no quantity leaves the side absent. A side that is already there wins, as in the SELL
  // order with quantity 5 below.
  Order a = complete(R"({"quantity":-100})", "ACC");
  EXPECT_EQ(a.side, "SELL");
  EXPECT_EQ(a.account, "ACC");
  EXPECT_EQ(complete(R"({"quantity":0})", "").side, "BUY");
  EXPECT_FALSE(complete(R"({})", "").side);
  // An empty account text counts as no account, so the field stays absent and does not become "".
  EXPECT_FALSE(complete(R"({})", "").account);
  EXPECT_EQ(complete(R"({"account":"OWN"})", "ACC").account, "OWN");
  EXPECT_EQ(complete(R"({"side":"SELL","quantity":5})", "").side, "SELL");
  // The instrument comes from a key of the instruments object, and here that is AAPL although MSFT
  // is written first. An empty object or an array gives none.
  EXPECT_EQ(complete(R"({"instruments":{"MSFT":1,"AAPL":2}})", "").instrument, "AAPL");
  EXPECT_FALSE(complete(R"({"instruments":{}})", "").instrument);
  EXPECT_FALSE(complete(R"({"instruments":["MSFT"]})", "").instrument);
  EXPECT_EQ(complete(R"({"instrument":"X","instruments":{"A":1}})", "").instrument, "X");
  EXPECT_EQ(complete(R"({"timeInForce":"GTC"})", "").tif, "GTC");
  EXPECT_EQ(complete(R"({"tif":"DAY","timeInForce":"GTC"})", "").tif, "DAY");
  // Times arrive in milliseconds and are cut to whole seconds, so the trailing 123 disappears.
  EXPECT_EQ(complete(R"({"createdTime":1700000000123})", "").issueTime, "2023-11-14T22:13:20Z");
  // Zero is a real time for an order and gives the start of the epoch; only a missing field leaves
  // the time absent.
  EXPECT_EQ(complete(R"({"modifiedTime":0})", "").transactionTime, "1970-01-01T00:00:00Z");
  // lastFillTime takes precedence over modifiedTime when both are present.
  EXPECT_EQ(complete(R"({"modifiedTime":0,"lastFillTime":1700000000123})", "").transactionTime,
            "2023-11-14T22:13:20Z");
  EXPECT_FALSE(complete(R"({})", "").transactionTime);
}

TEST(ShortLocateOrder, ConvertsStateQuoteAndTimes) {
  ShortLocateOrderWire w;
  w.orderId = -42;
  w.symbol = "GME";
  w.provider = "LOC1";
  w.state = "LOCATE_FILLED";
  w.requestedQuantity = 300;
  w.createdTime = 1700000000123;
  auto r = short_locate_from_order(w);
  EXPECT_EQ(r.id, "-42");
  EXPECT_EQ(r.status, ShortLocateStatus::Accepted);
  // No offer field is set yet, so there is no quote even though the state already maps to
  // Accepted.
  EXPECT_FALSE(r.quote);
  EXPECT_EQ(r.created_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(r.destination, "LOC1");
  EXPECT_EQ(r.quantity, 300);

  // The same wire record is reused, so id, state and requested quantity carry over from the first
  // half.
  w.offerQuantity = 200;
  w.offerPrice = 0.05;
  w.totalPrice = 10;
  w.expiresIn = 0;
  w.createdTime = 0;
  r = short_locate_from_order(w);
  ASSERT_TRUE(r.quote);
  // An expiresIn of 0 leaves the expiry, the quote's first field, empty.
  EXPECT_EQ(*r.quote, (ShortLocateQuote{"", 200, 0.05, 10}));
  EXPECT_EQ(r.created_at, "");  // undated: the session dates it on arrival

  struct Case {
    const char* state;
    ShortLocateStatus status;
  };
  // Names match by exact case, and an empty or unknown state falls back to Pending. REJECTED means
  // Failed here, not Declined.
  const Case states[] = {
      {"PRICE_INQUIRED", ShortLocateStatus::Pending},
      {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
      {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
      {"LOCATE_FILLED", ShortLocateStatus::Accepted},
      {"REJECTED", ShortLocateStatus::Failed},
      {"EXPIRED", ShortLocateStatus::Expired},
      {"", ShortLocateStatus::Pending},
      {"expired", ShortLocateStatus::Pending},
  };
  for (const Case& c : states) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(status_from_order_state(c.state), c.status);
  }
}

TEST(ShortLocateUpdate, ConvertsIdQuoteAndStatus) {
  auto convert = [](const char* json) {
    auto b = json::from_text<ShortLocateUpdateBody>(json);
    EXPECT_TRUE(b) << json;
    return short_locate_from_update(b ? *b : ShortLocateUpdateBody{});
  };
  // With neither id nor requestId there is nothing to track the request by, so the conversion
  // gives no record.
  EXPECT_FALSE(convert(R"({"symbol":"GME"})"));
  // rate stands in for the missing ratePerShare, and the missing total is computed as 0.02 * 500 =
  // 10. A createdTime of 0 gives the start of the epoch, whereas the order conversion above leaves
  // it empty.
  auto r = convert(R"({"requestId":"R9","rate":0.02,"availableQuantity":500,"createdTime":0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "R9");
  ASSERT_TRUE(r->quote);
  // Compares with a small tolerance because the total is a floating-point product.
  EXPECT_DOUBLE_EQ(r->quote->total_cost, 10.0);
  EXPECT_EQ(r->quote->rate_per_share, 0.02);
  EXPECT_EQ(r->created_at, "1970-01-01T00:00:00Z");
  EXPECT_EQ(r->status, ShortLocateStatus::Pending);

  // Both fields of each pair are given to show which wins: id over requestId, and ratePerShare 0.1
  // over rate 9. With no availableQuantity, the quote offers the plain quantity of 7.
  r = convert(R"({"id":"A","requestId":"B","quantity":7,"ratePerShare":0.1,"rate":9,)"
              R"("expirationTime":1700000000123,"status":"OFFER"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "A");
  EXPECT_EQ(r->quantity, 7);
  EXPECT_EQ(r->status, ShortLocateStatus::Quoted);
  // The total is written as 0.1 * 7 and not 0.7, because the product is not the same double as the
  // literal and this comparison is exact.
  EXPECT_EQ(*r->quote, (ShortLocateQuote{"2023-11-14T22:13:20Z", 7, 0.1, 0.1 * 7}));
  EXPECT_EQ(r->created_at, "");  // no createdTime: dated on arrival

  r = convert(R"({"id":"A","requestedQuantity":3,"quantity":7,"expiresAt":"soon","totalCost":1})");
  ASSERT_TRUE(r);
  // requestedQuantity wins over quantity.
  EXPECT_EQ(r->quantity, 3);
  EXPECT_FALSE(r->quote);  // none of availableQuantity, rate, ratePerShare

  r = convert(R"({"id":"A","availableQuantity":5,"expiresAt":"soon","totalCost":1})");
  ASSERT_TRUE(r);
  // availableQuantity alone is enough for a quote. The missing rate becomes 0, the given totalCost
  // of 1 is kept and not recomputed as 5 * 0, and the text in expiresAt passes through as it
  // stands.
  EXPECT_EQ(*r->quote, (ShortLocateQuote{"soon", 5, 0, 1}));

  struct Case {
    const char* status;
    ShortLocateStatus expected;
  };
  // A refusal by the user is Declined, while a plain REJECTED is Failed. Lower-case "quoted" is
  // not recognized and falls back to Pending.
  const Case cases[] = {
      {"PENDING", ShortLocateStatus::Pending},    {"SUBMITTED", ShortLocateStatus::Pending},
      {"PROCESSING", ShortLocateStatus::Pending}, {"QUOTED", ShortLocateStatus::Quoted},
      {"AVAILABLE", ShortLocateStatus::Quoted},   {"ACCEPTED", ShortLocateStatus::Accepted},
      {"FILLED", ShortLocateStatus::Accepted},    {"CONFIRMED", ShortLocateStatus::Accepted},
      {"DECLINED", ShortLocateStatus::Declined},  {"REJECTED_BY_USER", ShortLocateStatus::Declined},
      {"EXPIRED", ShortLocateStatus::Expired},    {"TIMEOUT", ShortLocateStatus::Expired},
      {"FAILED", ShortLocateStatus::Failed},      {"REJECTED", ShortLocateStatus::Failed},
      {"ERROR", ShortLocateStatus::Failed},       {"quoted", ShortLocateStatus::Pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_from_update_status(c.status), c.expected);
  }
}

// An entry counts only if it is in TRADE_LOG, has the status REJECTED and gives a non-empty
// reason. Entries that miss one of these, and elements that are not objects, are passed over
// without spoiling the rest of the list.
TEST(RejectionExtraction, TakesRejectedTradeLogEntriesWithReason) {
  const char* body = R"([
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"No funds","symbol":"AAPL","orderKey":"K1","orderCode":"C1"}},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"","symbol":"AAPL"}},
    {"messageCategory":"OTHER","parametersTO":{"orderStatus":"REJECTED","rejectReason":"x"}},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"x"}},
    {"messageCategory":"TRADE_LOG"},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"Halted","orderKey":5,"orderCode":"C2"}},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"Late","symbol":7}},
    "text", 3
  ])";
  auto doc = json::parse(body);
  ASSERT_TRUE(doc);
  auto found = extract_rejections(doc->root());
  ASSERT_EQ(found.size(), 3u);
  // orderKey is preferred to orderCode, so K1 is taken and C1 ignored.
  EXPECT_EQ(found[0], (event::OrderRejection{"K1", "AAPL", "No funds"}));
  // The orderKey here is the number 5, not text, so the code falls back to C2.
  EXPECT_EQ(found[1], (event::OrderRejection{"C2", "", "Halted"}));
  // A symbol that is not text becomes empty, and the rejection is still reported.
  EXPECT_EQ(found[2], (event::OrderRejection{"", "", "Late"}));
}

}  // namespace
}  // namespace larkdesk::dxtrade
