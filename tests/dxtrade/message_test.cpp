// Push-message dispatch (into_message) and the mapping onto broker events.

#include <gtest/gtest.h>

#include <string>

#include "dxtrade/message.hpp"

namespace larkdesk::dxtrade {
namespace {

/// The message for an envelope text; Unknown with type "<undecodable>" when the envelope fails.
DxTradeMessage message(const std::string& envelope) {
  auto m = message_from_text(envelope);
  if (!m) return msg::Unknown{"<undecodable>", RawJson{}};
  // *m names a value inside a local wrapper, so a plain return would copy the message; the move
  // hands its payload to the caller.
  return std::move(*m);
}

// Pastes the pieces together unescaped: type goes between quotes, while body and account must
// already be JSON. A text account therefore brings its own quotes, as in R"("ACC-1")". With
// "ORDERS", "[]" and "123" the result is {"type":"ORDERS","accountId":123,"body":[]}.
std::string env(const std::string& type, const std::string& body,
                const std::string& account = "null") {
  return R"({"type":")" + type + R"(","accountId":)" + account + R"(,"body":)" + body + "}";
}

// Position of msg::Unknown in the DxTradeMessage variant, after the alternatives 0 to 16 used
// below. Adding or moving an alternative shifts this number and the ones in the table.
constexpr std::size_t kUnknown = 17;

// A known type is not enough to be dispatched: its body must decode too, otherwise the message
// becomes Unknown instead of an error. One bad element spoils the whole list, as in the ORDERS row
// where {"orderId":1} is fine but "version":1.5 is not. Type names match by exact case, so
// "orders" is Unknown.
TEST(IntoMessage, DispatchesOnTypeAndBody) {
  struct Case {
    const char* name;
    std::string envelope;
    // Expected index() of the result, so the table pins the order of the variant's alternatives as
    // well as the dispatch.
    std::size_t variant;
  };
  // An empty body object suits ACCOUNTS and SHORT_LOCATE_DESTINATIONS but not ACCOUNT_METRICS or
  // the routing type, which need their key. ACCOUNT_SWITCHED does without a body altogether. Four
  // SHORT_LOCATE types share alternative 10, while SHORT_LOCATE_ORDER, which holds a list, has its
  // own. The last row gives the envelope as an array, read by position as type, account id and
  // body.
  const Case cases[] = {
      {"accounts", env("ACCOUNTS", R"({"availableAccounts":[{"id":1}]})"), 0},
      {"accounts empty body object", env("ACCOUNTS", "{}"), 0},
      {"accounts null body", env("ACCOUNTS", "null"), kUnknown},
      {"accounts bad element", env("ACCOUNTS", R"({"availableAccounts":[{"accountCode":"x"}]})"),
       kUnknown},
      {"switched", env("ACCOUNT_SWITCHED", R"({"accountId":"A"})"), 1},
      {"switched without body", R"({"type":"ACCOUNT_SWITCHED"})", 1},
      {"metrics", env("ACCOUNT_METRICS", R"({"allMetrics":{"equity":5}})"), 2},
      {"metrics empty", env("ACCOUNT_METRICS", "{}"), kUnknown},
      {"metrics null", env("ACCOUNT_METRICS", R"({"allMetrics":null})"), kUnknown},
      {"metrics text number", env("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"12.5"}})"),
       kUnknown},
      {"orders", env("ORDERS", "[]"), 3},
      {"orders object", env("ORDERS", "{}"), kUnknown},
      {"orders lower case", env("orders", "[]"), kUnknown},
      {"orders bad element", env("ORDERS", R"([{"orderId":1},{"version":1.5}])"), kUnknown},
      {"positions", env("POSITIONS", R"([{"quantity":5}])"), 4},
      {"positions text quantity", env("POSITIONS", R"([{"quantity":"5"}])"), kUnknown},
      {"instruments", env("INSTRUMENTS", R"([{"symbol":"AAPL"}])"), 5},
      {"quote", env("QUOTE", R"([{"symbol":"A","bid":1}])"), 6},
      {"quote missing body", R"({"type":"QUOTE"})", kUnknown},
      {"trade", env("TRADE", R"([{"symbol":"A","last":1,"volume":10}])"), 7},
      {"trade fractional volume", env("TRADE", R"([{"symbol":"A","last":1,"volume":10.5}])"),
       kUnknown},
      {"summary", env("SUMMARY", R"([{"symbol":"A","dayHigh":"nan"}])"), 8},
      {"summary bool", env("SUMMARY", R"([{"symbol":"A","dayHigh":true}])"), kUnknown},
      {"destinations", env("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["X"]})"), 9},
      {"destinations absent", env("SHORT_LOCATE_DESTINATIONS", "{}"), 9},
      {"update", env("SHORT_LOCATE_UPDATE", R"({"id":"1"})"), 10},
      {"quote type", env("SHORT_LOCATE_QUOTE", R"({"requestId":"1"})"), 10},
      {"status type", env("SHORT_LOCATE_STATUS", R"({"id":"1"})"), 10},
      {"request type", env("SHORT_LOCATE_REQUEST", R"({"id":"1"})"), 10},
      {"update without id", env("SHORT_LOCATE_QUOTE", R"({"symbol":"X"})"), kUnknown},
      {"locate orders", env("SHORT_LOCATE_ORDER", R"([{"orderId":1}])"), 11},
      {"locate orders missing id", env("SHORT_LOCATE_ORDER", R"([{"symbol":"X"}])"), kUnknown},
      {"routes", env("CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{}})"), 12},
      {"routes missing", env("CMEG_DEFAULT_BROKERAGE_ROUTING", "{}"), kUnknown},
      {"settings", env("USER_SETTINGS", R"({"settings":{"a":"b"}})"), 13},
      {"ladder", env("LADDER", "[]"), 14},
      {"time and sale", env("TIME_AND_SALE", "[]"), 15},
      {"message",
       env("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":)"
                      R"({"orderStatus":"REJECTED","rejectReason":"r"}}])"),
       16},
      {"message without rejection", env("MESSAGE", R"([{"messageCategory":"INFO"}])"), kUnknown},
      {"message object", env("MESSAGE", "{}"), kUnknown},
      {"unknown type", env("HEARTBEAT", "{}"), kUnknown},
      {"array envelope", R"(["ORDERS", 5, []])", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(c.envelope).index(), c.variant);
  }
}

// The envelope needs a type that is text, may not repeat a known key, and in array form has at
// most three elements. Text after the closing brace also fails it.
TEST(IntoMessage, EnvelopesThatDoNotDecodeAreDropped) {
  const char* cases[] = {
      "{",
      "[]",
      "{}",
      R"({"accountId":1})",
      R"({"type":null})",
      R"({"type":5})",
      R"({"type":"ORDERS","type":"ORDERS","body":[]})",
      R"({"type":"ORDERS","body":[],"body":[]})",
      R"(["ORDERS",1,[],4])",
      R"({"type":"ORDERS"} x)",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // Calls message_from_text directly, because message() would turn the failure into an Unknown
    // and hide it.
    EXPECT_FALSE(message_from_text(c));
  }
  // White space around the value and unknown keys are fine.
  EXPECT_TRUE(message_from_text("  {\"type\":\"X\",\"extra\":1}\n"));
}

// A number beyond 64-bit integers is still a number: it costs neither its record nor its message.
TEST(IntoMessage, IntegersBeyond64BitsKeepTheMessage) {
  // The bid is 1e20, above the unsigned 64-bit limit of about 1.8e19, so it has to be read as a
  // double. The unknown key x carries an equally large negative number, which must not fail the
  // record while being skipped.
  auto quotes = message(
      env("QUOTE", R"([{"symbol":"A","bid":100000000000000000000,"x":-100000000000000000000}])"));
  // std::get throws when the variant holds another alternative, so a message dispatched elsewhere
  // fails the test at this point.
  auto& q = std::get<msg::Quotes>(quotes);
  // Stops the test before quotes[0] could read past the end of an empty list.
  ASSERT_EQ(q.quotes.size(), 1u);
  EXPECT_EQ(q.quotes[0].bid, 1e20);
  // The account is 2 to the power 64, one more than an unsigned 64-bit integer can hold.
  auto positions =
      message(env("POSITIONS", "[]", "18446744073709551616"));  // any value names the account
  EXPECT_TRUE(std::holds_alternative<msg::Positions>(positions));
}

// The body is kept as compact JSON text, so the blanks in { "x" : 1 } are gone from the result.
// ACCOUNT_METRICS serves as the type because a body without allMetrics falls back to Unknown.
TEST(IntoMessage, UnknownKeepsTypeAndBody) {
  auto m = message(env("ACCOUNT_METRICS", R"({ "x" : 1 })"));
  auto* u = std::get_if<msg::Unknown>(&m);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->type, "ACCOUNT_METRICS");
  EXPECT_EQ(u->body.text, R"({"x":1})");
  // A missing body reads the same as an explicit null.
  auto absent = message(R"({"type":"NOPE"})");
  EXPECT_EQ(std::get<msg::Unknown>(absent).body.text, "null");
}

TEST(IntoMessage, AccountIdOfEnvelopeAndBody) {
  // A numeric envelope account becomes the text "123". It fills in the first order, which names no
  // account, and leaves the second order's own "OWN" alone.
  auto orders = message(env("ORDERS", R"([{"orderId":1},{"orderId":2,"account":"OWN"}])", "123"));
  auto& o = std::get<msg::Orders>(orders);
  EXPECT_EQ(o.account_id, "123");
  ASSERT_EQ(o.orders.size(), 2u);
  EXPECT_EQ(o.orders[0].account, "123");
  EXPECT_EQ(o.orders[1].account, "OWN");

  auto positions = message(env("POSITIONS", "[]", R"("ACC-1")"));
  EXPECT_EQ(std::get<msg::Positions>(positions).account_id, "ACC-1");
  // env passes null as the account by default, and that gives an empty account_id.
  auto metrics = message(env("ACCOUNT_METRICS", R"({"allMetrics":{}})"));
  EXPECT_EQ(std::get<msg::AccountMetrics>(metrics).account_id, "");

  struct Case {
    const char* body;
    const char* id;
  };
  // Only a text accountId inside a body object counts. The number 12345 is not turned into text
  // here, unlike a numeric account in the envelope, and a body that is bare text gives an empty id
  // as well.
  const Case switched[] = {
      {R"({"accountId":"A-1"})", "A-1"},
      {R"({"accountId":12345})", ""},
      {R"({})", ""},
      {R"("A-1")", ""},
      {R"(null)", ""},
  };
  for (const Case& c : switched) {
    SCOPED_TRACE(c.body);
    // The envelope names an account in every row, so a fallback from the body to the envelope
    // would show up as "ENVELOPE".
    auto m = message(env("ACCOUNT_SWITCHED", c.body, R"("ENVELOPE")"));
    EXPECT_EQ(std::get<msg::AccountSwitched>(m).account_id, c.id);
  }
}

// The message keeps its Summaries alternative but carries no records, even for a valid one. The
// records are still checked on the way: a boolean dayHigh makes the message Unknown in the
// dispatch table.
TEST(IntoMessage, SummariesAreDropped) {
  auto m = message(env("SUMMARY", R"([{"symbol":"A","dayHigh":"12.5"}])"));
  EXPECT_TRUE(std::get<msg::Summaries>(m).quotes.empty());
  EXPECT_TRUE(into_broker_events(std::move(m)).empty());
}

// Runs the whole path from envelope text through the typed message to the broker events.
std::vector<BrokerEvent> events_of(const std::string& envelope) {
  return into_broker_events(message(envelope));
}

// Messages that describe a state give one event even when their list is empty, as with ORDERS
// "[]". Quotes, trades and locate orders give one event per item, so an empty QUOTE list gives
// none.
TEST(IntoBrokerEvents, OneEventPerMessageOrPerItem) {
  struct Case {
    const char* name;
    std::string envelope;
    // Expected discriminants in order. They number the broker events, not the message variant:
    // trades are message alternative 7 but come out as event 6, the same as quotes.
    std::vector<std::size_t> discriminants;
  };
  const Case cases[] = {
      {"accounts", env("ACCOUNTS", R"({"availableAccounts":[{"id":1},{"id":2}]})"), {0}},
      {"switched", env("ACCOUNT_SWITCHED", R"({"accountId":"A"})"), {1}},
      {"metrics", env("ACCOUNT_METRICS", R"({"allMetrics":{}})"), {2}},
      {"orders empty", env("ORDERS", "[]"), {3}},
      {"positions", env("POSITIONS", "[]"), {4}},
      {"instruments", env("INSTRUMENTS", "[]"), {5}},
      {"quote one of two with symbol", env("QUOTE", R"([{"symbol":"A"},{"bid":1}])"), {6}},
      {"trades", env("TRADE", R"([{"symbol":"A"},{"symbol":"B"}])"), {6, 6}},
      {"quote empty", env("QUOTE", "[]"), {}},
      {"destinations", env("SHORT_LOCATE_DESTINATIONS", "{}"), {7}},
      {"update", env("SHORT_LOCATE_STATUS", R"({"id":"1"})"), {8}},
      {"locate orders", env("SHORT_LOCATE_ORDER", R"([{"orderId":1},{"orderId":2}])"), {8, 8}},
      {"routes", env("CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{}})"), {12}},
      {"settings", env("USER_SETTINGS", R"({"settings":{}})"), {13}},
      {"ladder composite",
       env("LADDER", R"([{"orderBookSymbol":{"symbol":"A",)"
                     R"("modelFilter":"COMPOSITE_REGIONAL"}}])"),
       {}},
      {"unknown", env("NOPE", "[]"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> got;
    for (const BrokerEvent& e : events_of(c.envelope)) got.push_back(discriminant(e));
    // Comparing whole vectors checks the number of events and their order together.
    EXPECT_EQ(got, c.discriminants);
  }
}

// Numeric and text ids both end up as text, so 7 becomes "7". The current account is converted
// from currentAccount, with paperMoney turning into paper.
TEST(IntoBrokerEvents, AccountsAreNormalized) {
  auto events = events_of(
      env("ACCOUNTS",
          R"({"currentAccount":{"id":7,"paperMoney":false},)"
          R"("availableAccounts":[{"id":7,"accountCode":"C7"},{"id":"X","currency":"USD"}]})"));
  ASSERT_EQ(events.size(), 1u);
  auto& a = std::get<event::Accounts>(events[0]);
  ASSERT_EQ(a.accounts.size(), 2u);
  EXPECT_EQ(a.accounts[0].id, "7");
  EXPECT_EQ(a.accounts[0].account_code, "C7");
  EXPECT_EQ(a.accounts[1].currency, "USD");
  // current may be absent, so this must hold before it is dereferenced below.
  ASSERT_TRUE(a.current);
  EXPECT_EQ(a.current->id, "7");
  EXPECT_EQ(a.current->paper, false);
}

// Only a modelFilter of exactly "ORDER" passes: "order" in lower case is dropped, leaving AAPL and
// TSLA out of three books. TSLA still gives an event although it has neither bids nor asks.
TEST(IntoBrokerEvents, LadderKeepsOrderBooksOnly) {
  auto events = events_of(env("LADDER", R"([
    {"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},
     "bids":[{"price":10.5,"size":100,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":60},{"exchangeCode":"ARCA"}]}],
     "asks":[{"price":10.6,"size":50}]},
    {"orderBookSymbol":{"symbol":"MSFT","modelFilter":"order"}},
    {"orderBookSymbol":{"symbol":"TSLA","modelFilter":"ORDER"}}])"));
  ASSERT_EQ(events.size(), 2u);
  auto& l = std::get<event::Ladder>(events[0]);
  EXPECT_EQ(l.symbol, "AAPL");
  ASSERT_EQ(l.bids.size(), 1u);
  EXPECT_EQ(l.bids[0].price, 10.5);
  EXPECT_EQ(l.bids[0].size, 100);
  ASSERT_EQ(l.bids[0].market_makers.size(), 2u);
  EXPECT_EQ(l.bids[0].market_makers[0].exchange, "NSDQ");
  EXPECT_EQ(l.bids[0].market_makers[0].size, 60);
  // ARCA comes without a size, which counts as 0 and does not drop the market maker.
  EXPECT_EQ(l.bids[0].market_makers[1].size, 0);
  ASSERT_EQ(l.asks.size(), 1u);
  EXPECT_EQ(l.asks[0].price, 10.6);
  EXPECT_EQ(std::get<event::Ladder>(events[1]).symbol, "TSLA");
}

// Each list entry becomes its own event and takes the symbol of the group around it, three for A
// and then three for B.
TEST(IntoBrokerEvents, TimeAndSalesGroupedBySymbol) {
  auto events = events_of(env("TIME_AND_SALE", R"([
    {"symbol":"A","list":[{"time":1,"price":1,"size":1,"exchangeCode":"Q"},{"time":2,"price":2,"size":2},{"time":3,"price":3,"size":3.5}]},
    {"symbol":"B","list":[{"time":4,"price":4,"size":4},{"time":5,"price":5,"size":5},{"time":6,"price":6,"size":6}]}])"));
  ASSERT_EQ(events.size(), 6u);
  const char* symbols[] = {"A", "A", "A", "B", "B", "B"};
  // The times run from 1 to 6 across both groups, so i + 1 proves that neither the groups nor
  // their entries are reordered.
  for (std::size_t i = 0; i < 6; ++i) {
    auto& t = std::get<event::TimeAndSale>(events[i]);
    EXPECT_EQ(t.symbol, symbols[i]);
    EXPECT_EQ(t.time, static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(std::get<event::TimeAndSale>(events[0]).exchange, "Q");
  // An absent exchangeCode becomes empty text.
  EXPECT_EQ(std::get<event::TimeAndSale>(events[1]).exchange, "");
  EXPECT_EQ(std::get<event::TimeAndSale>(events[2]).size, 3.5);
}

TEST(IntoBrokerEvents, RejectionsAndRoutesCarryTheirPayload) {
  auto events = events_of(env("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":)"
                                         R"({"orderStatus":"REJECTED","rejectReason":"No funds",)"
                                         R"("symbol":"AAPL","orderCode":"C1"}}])"));
  ASSERT_EQ(events.size(), 1u);
  auto& r = std::get<event::OrderRejection>(events[0]);
  // The entry has no orderKey, so the code comes from orderCode.
  EXPECT_EQ(r.code, "C1");
  EXPECT_EQ(r.symbol, "AAPL");
  EXPECT_EQ(r.reason, "No funds");

  auto routes = events_of(env("CMEG_DEFAULT_BROKERAGE_ROUTING",
                              R"({"defaultRoutes":{"A1":{"STOCK":"SMART","OPTION":"X"}}})"));
  ASSERT_EQ(routes.size(), 1u);
  // Routes are looked up by account first and then by the inner key; at() throws if either is
  // missing, which fails the test.
  EXPECT_EQ(std::get<event::DefaultRoutes>(routes[0]).routes.at("A1").at("STOCK"), "SMART");

  auto settings =
      events_of(env("USER_SETTINGS", R"({"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"R"}})"));
  // The settings key passes through unchanged, including its blank.
  EXPECT_EQ(std::get<event::UserSettings>(settings[0]).settings.at("DEFAULT_ORDER_ROUTE_A1 STOCK"),
            "R");
}

// A rejection without a reason has nothing to report and is skipped like an entry that is no
// rejection.
TEST(IntoBrokerEvents, EmptyRejectReasonGivesNoEvent) {
  auto events = events_of(env("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":)"
                                         R"({"orderStatus":"REJECTED","rejectReason":""}}])"));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace larkdesk::dxtrade
