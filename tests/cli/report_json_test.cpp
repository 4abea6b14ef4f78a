/*
 * Pins the JSON documents built from the application state, from lookup results and from an error
 * message. Each test fills a state by hand, calls one or more writers and compares either the raw
 * text, where layout matters, or the parsed value, where only content does. Throughout, an absent
 * value becomes null under a key that is still written, so a reader can rely on a fixed set of
 * keys. The documents end in a newline, but the error line does not.
 */
#include "report_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/sample_account.hpp"

namespace larkdesk::cli {
namespace {

using OrderedJson = nlohmann::ordered_json;
using test::account;

// A missing account or metrics block is null as a whole, while missing positions and orders are
// empty lists.
TEST(ReportJson, EmptyStatusHasEveryKeyWithNullsAndEmptyLists) {
  EXPECT_EQ(status_json(AppState{}),
            "{\n"
            "  \"account\": null,\n"
            "  \"metrics\": null,\n"
            "  \"positions\": [],\n"
            "  \"orders\": []\n"
            "}\n");
}

// The raw text is compared because indentation, key order and number format count here. Numbers
// keep their full value, such as 100000.125 and -12.375, with none of the two-decimal rounding of
// the text report. The order's limitPrice appears under the key price.
TEST(ReportJson, StatusHoldsAccountMetricsPositionsAndOrders) {
  AppState s;
  s.account = account("1001", "ACC-1", true);
  s.account->currency = "USD";
  s.account->trade_asset_types = std::vector<std::string>{"STOCK", "ETF"};
  AccountMetrics m;
  m.equity = 100000.125;
  m.openPl = -12.375;
  // A zero that is present must stay 0.0 and not turn into null, which is kept for unknown values.
  m.initialMargin = 0.0;
  // JSON has no NaN, so this must come out as null, just like a metric that was never set.
  m.dayNetPl = std::numeric_limits<double>::quiet_NaN();
  s.metrics = m;
  Position p;
  p.symbol = "AAPL";
  p.quantity = 100;
  p.cost = 15025.0;
  p.costBasis = 150.25;
  s.positions.push_back(p);
  Order o;
  o.orderId = "500";
  o.instrument = "ETBX";
  o.side = "BUY";
  o.type = "LIMIT";
  o.status = "WORKING";
  o.quantity = 5.0;
  o.limitPrice = 9.5;
  s.orders.push_back(o);
  EXPECT_EQ(status_json(s),
            R"({
  "account": {
    "id": "1001",
    "accountCode": "ACC-1",
    "paper": true,
    "currency": "USD",
    "tradeAssetTypes": [
      "STOCK",
      "ETF"
    ]
  },
  "metrics": {
    "availableFunds": null,
    "openPl": -12.375,
    "equity": 100000.125,
    "initialMargin": 0.0,
    "maintenanceMargin": null,
    "netLiquidation": null,
    "cashWithoutLoan": null,
    "stockBuyingPower": null,
    "settledFunds": null,
    "dayClosedPl": null,
    "dayNetPl": null,
    "dayOpenPl": null
  },
  "positions": [
    {
      "symbol": "AAPL",
      "quantity": 100.0,
      "cost": 15025.0,
      "costBasis": 150.25
    }
  ],
  "orders": [
    {
      "orderId": "500",
      "instrument": "ETBX",
      "side": "BUY",
      "type": "LIMIT",
      "quantity": 5.0,
      "price": 9.5,
      "status": "WORKING"
    }
  ]
}
)");
}

// The label is the symbol if there is one, else the position code, else null. TSLA therefore wins
// over P9, and the key's first value, such as 7, does not serve as a label. The infinite cost
// becomes null.
TEST(ReportJson, PositionsTakeTheTablesLabelAndNullForAbsentNumbers) {
  struct Case {
    const char* name;
    Position position;
    OrderedJson expected;
  };
  Position by_symbol;
  by_symbol.symbol = "TSLA";
  by_symbol.positionKey = PositionKey{"9", "P9"};
  by_symbol.quantity = -50;
  by_symbol.cost = std::numeric_limits<double>::infinity();
  Position by_code;
  by_code.positionKey = PositionKey{std::nullopt, "P1"};
  by_code.costBasis = 0.1;
  Position unlabelled;
  unlabelled.positionKey = PositionKey{"7", std::nullopt};
  const Case cases[] = {
      {"symbol first",
       by_symbol,
       {{"symbol", "TSLA"}, {"quantity", -50.0}, {"cost", nullptr}, {"costBasis", nullptr}}},
      {"position code",
       by_code,
       {{"symbol", "P1"}, {"quantity", nullptr}, {"cost", nullptr}, {"costBasis", 0.1}}},
      {"neither",
       unlabelled,
       {{"symbol", nullptr}, {"quantity", nullptr}, {"cost", nullptr}, {"costBasis", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    s.positions.push_back(c.position);
    EXPECT_EQ(OrderedJson::parse(positions_json(s)), OrderedJson::array({c.expected}));
  }
}

// Quantity and price each come from the first leg when it has a value, else from the order itself.
// In the first case the leg's 50 and 240.5 win over the order's 99; in the third the leg is empty,
// so the quantity is the order's 3 and the price, absent in both, is null. An empty leg list
// behaves like none.
TEST(ReportJson, OrdersTakeTheFirstLegOrTheirOwnValues) {
  struct Case {
    const char* name;
    Order order;
    OrderedJson quantity, price;
  };
  Order legs;
  legs.quantity = 99;
  legs.limitPrice = 99;
  OrderLeg leg;
  leg.quantity = 50;
  leg.price = 240.5;
  legs.legs = std::vector<OrderLeg>{leg, OrderLeg{}};
  Order own;  // as Interactive Brokers fills it
  own.quantity = 10;
  own.limitPrice = 12.25;
  Order empty_leg;
  empty_leg.legs = std::vector<OrderLeg>{OrderLeg{}};
  empty_leg.quantity = 3;
  Order nothing;
  nothing.legs = std::vector<OrderLeg>{};
  const Case cases[] = {
      {"first leg", legs, 50.0, 240.5},
      {"no legs", own, 10.0, 12.25},
      {"leg without values", empty_leg, 3.0, nullptr},
      {"empty legs and no values", nothing, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    s.orders.push_back(c.order);
    OrderedJson j = OrderedJson::parse(orders_json(s));
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["quantity"], c.quantity);
    EXPECT_EQ(j[0]["price"], c.price);
    for (const char* key : {"orderId", "instrument", "side", "type", "status"})
      EXPECT_EQ(j[0][key], nullptr) << key;
  }
}

// An account whose paper flag is absent is written with paper false, so the output cannot tell it
// from one that is known to be live.
TEST(ReportJson, AccountsMarkTheCurrentOneAndCountAnUnknownFlagAsLive) {
  AppState s;
  s.accounts = {account("A1", "C1", true), account("A2", std::nullopt, std::nullopt),
                account("A3", "C3", false)};
  s.accounts[1].trade_asset_types = std::vector<std::string>{"STOCK", "ETF"};
  s.account = s.accounts[1];
  EXPECT_EQ(OrderedJson::parse(accounts_json(s)), OrderedJson::parse(R"([
    {"id": "A1", "accountCode": "C1", "paper": true, "currency": null,
     "tradeAssetTypes": null, "current": false},
    {"id": "A2", "accountCode": null, "paper": false, "currency": null,
     "tradeAssetTypes": ["STOCK", "ETF"], "current": true},
    {"id": "A3", "accountCode": "C3", "paper": false, "currency": null,
     "tradeAssetTypes": null, "current": false}])"));

  // With no account selected, every entry keeps the current key and has it false.
  s.account.reset();
  for (const auto& a : OrderedJson::parse(accounts_json(s))) EXPECT_EQ(a["current"], false);
}

// Ids are written as strings, so a 16-digit one keeps each digit in readers that hold numbers as
// doubles. Without a quote, all four quote keys are null. An empty destination stays an empty
// string, but an empty creation or expiry time becomes null.
TEST(ReportJson, LocateListsKeepTheWholeIdAndNullsWithoutAQuote) {
  AppState s;
  s.short_locate_destinations = {"DEST_A", "DEST_B"};
  ShortLocateRequest quoted;
  quoted.id = "1234567890123456";
  quoted.symbol = "GME";
  quoted.destination = "DEST_A";
  quoted.quantity = 500;
  quoted.status = ShortLocateStatus::Quoted;
  quoted.created_at = "2023-11-14T22:13:20Z";
  // The quote offers 400 of the 500 requested, and its total covers the offered part: 400 * 0.12 =
  // 48.
  quoted.quote = ShortLocateQuote{"2023-11-15T00:13:20Z", 400, 0.12, 48.0};
  // The status is left unset, so the "Pending" expected below comes from the default of the type.
  ShortLocateRequest pending;
  pending.id = "7";
  pending.symbol = "AMC";
  pending.quantity = 10;
  s.short_locate_requests = {quoted, pending};
  // This copy keeps its quote and loses only the two times, which shows that an empty expiry does
  // not blank the other quote values.
  ShortLocateRequest no_expiry = quoted;
  no_expiry.quote->expires_at.clear();
  no_expiry.created_at.clear();
  s.short_locate_requests.push_back(no_expiry);

  EXPECT_EQ(destinations_json(s), "[\n  \"DEST_A\",\n  \"DEST_B\"\n]\n");
  OrderedJson j = OrderedJson::parse(locate_list_json(s));
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0], OrderedJson::parse(R"({"id": "1234567890123456", "symbol": "GME",
      "destination": "DEST_A", "quantity": 500, "status": "Quoted",
      "createdAt": "2023-11-14T22:13:20Z", "availableQuantity": 400, "ratePerShare": 0.12,
      "totalCost": 48.0, "expiresAt": "2023-11-15T00:13:20Z"})"));
  EXPECT_EQ(j[1], OrderedJson::parse(R"({"id": "7", "symbol": "AMC", "destination": "",
      "quantity": 10, "status": "Pending", "createdAt": null, "availableQuantity": null,
      "ratePerShare": null, "totalCost": null, "expiresAt": null})"));
  EXPECT_EQ(j[2]["createdAt"], nullptr);
  EXPECT_EQ(j[2]["expiresAt"], nullptr);
  EXPECT_EQ(j[2]["availableQuantity"], 400);

  EXPECT_EQ(destinations_json(AppState{}), "[]\n");
  EXPECT_EQ(locate_list_json(AppState{}), "[]\n");
}

// Makes an instrument from its additional fields alone, the place from which the lookup takes the
// borrow status.
Instrument borrowing(std::map<std::string, std::string> fields) {
  Instrument i;
  i.additionalFields = std::move(fields);
  return i;
}

// EASY_TO_BORROW is read before easyToBorrow, and the first key found decides even when the second
// disagrees: "0" with "true" gives HTB. The match is case-sensitive, so "TRUE" gives a null borrow
// status, but borrowValue still carries the raw text for the reader to judge.
TEST(ReportJson, LookupBorrowStatusAndInstrumentValues) {
  struct Case {
    const char* name;
    std::optional<Instrument> instrument;
    OrderedJson borrow, value;
  };
  const Case cases[] = {
      {"easy", borrowing({{"EASY_TO_BORROW", "true"}}), "ETB", "true"},
      {"hard by the second key", borrowing({{"easyToBorrow", "N"}}), "HTB", "N"},
      {"first key wins", borrowing({{"EASY_TO_BORROW", "0"}, {"easyToBorrow", "true"}}), "HTB",
       "0"},
      {"raw value", borrowing({{"EASY_TO_BORROW", "TRUE"}}), nullptr, "TRUE"},
      {"no borrow field", borrowing({{"OTHER", "1"}}), nullptr, nullptr},
      {"instrument query failed", std::nullopt, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The instrument is optional: a failed query still gives an entry, with nulls for what the
    // instrument would have supplied.
    LookupResult r{"AAPL", SymbolSuggest{}, c.instrument};
    OrderedJson j = OrderedJson::parse(lookup_json({r}));
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["borrow"], c.borrow);
    EXPECT_EQ(j[0]["borrowValue"], c.value);
  }

  Instrument full = borrowing({{"EASY_TO_BORROW", "true"}});
  full.quantityIncrement = 1.0;
  full.priceIncrement = 0.01;
  full.multiplier = 100.0;
  full.open = false;
  SymbolSuggest msft;
  msft.symbol = "MSFT";
  msft.description = "Microsoft Corp";
  msft.type = "STOCK";
  msft.exchange = "NASDAQ";
  // The second result has an empty suggestion, so its symbol falls back to the query text, BRK,
  // while its other keys are null.
  std::vector<LookupResult> results = {{"MSFT", msft, full},
                                       {"BRK", SymbolSuggest{}, Instrument{}}};
  EXPECT_EQ(OrderedJson::parse(lookup_json(results)), OrderedJson::parse(R"([
    {"query": "MSFT", "symbol": "MSFT", "description": "Microsoft Corp", "type": "STOCK",
     "exchange": "NASDAQ", "borrow": "ETB", "borrowValue": "true", "quantityIncrement": 1.0,
     "priceIncrement": 0.01, "multiplier": 100.0, "marketOpen": false},
    {"query": "BRK", "symbol": "BRK", "description": null, "type": null, "exchange": null,
     "borrow": null, "borrowValue": null, "quantityIncrement": null, "priceIncrement": null,
     "multiplier": null, "marketOpen": null}])"));
  EXPECT_EQ(lookup_json({}), "[]\n");
}

TEST(ReportJson, BrokerTextIsEscapedNeverRaw) {
  AppState s;
  Position p;
  // The explicit length covers all nine bytes: a letter, ESC, three plain characters, a quote, a
  // backslash, LF and 0xff, which cannot occur in UTF-8.
  p.symbol = std::string("A\x1b[2J\"\\\n\xff", 9);
  s.positions.push_back(p);
  std::string out = positions_json(s);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find(R"("A\u001b[2J\"\\\n)"), std::string::npos) << out;
  // Bytes that are not UTF-8 become U+FFFD, and the document still parses.
  EXPECT_EQ(OrderedJson::parse(out)[0]["symbol"], "A\x1b[2J\"\\\n\xef\xbf\xbd");
}

// Callers can treat the result as a single line because line breaks in the message are escaped,
// and parsing gives the message back unchanged. The text has a space after each colon and comma,
// which the compact form of dump() lacks, so it is compared as a string too.
TEST(ReportJson, ErrorLineIsOneEscapedLine) {
  struct Case {
    const char* message;
    int status;
    const char* line;
  } cases[] = {
      {"Connection failed: HTTP error: HTTP 401 from http://127.0.0.1:1/x", 1,
       R"({"error": "Connection failed: HTTP error: HTTP 401 from http://127.0.0.1:1/x", "status": 1})"},
      {"say \"hi\"\\\nnext\ttab\x01", 2,
       R"({"error": "say \"hi\"\\\nnext\ttab\u0001", "status": 2})"},
      {"", 1, R"({"error": "", "status": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string line = error_json_line(c.message, c.status);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(OrderedJson::parse(line)["error"], c.message);
  }
}

}  // namespace
}  // namespace larkdesk::cli
