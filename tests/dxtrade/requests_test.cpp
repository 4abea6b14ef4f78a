// Request URLs and bodies, the CSRF scrape and the answer decoders.

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "dxtrade/requests.hpp"

namespace larkdesk::dxtrade {
namespace {

// Checks the request builders and answer decoders through their return values alone, with no
// socket or fake platform. Expected JSON bodies are compared as whole strings, so member order
// (alphabetical throughout), number rendering and left-out members are all part of what is pinned.
// Most tests run a table of cases whose failures are told apart by SCOPED_TRACE. The decoders are
// also fed malformed and truncated text, which has to come back as an error result.
TEST(Login, BaseUrlLosesEveryTrailingSlash) {
  // Paths are appended as "/api/...", so a slash left on the base would be doubled in the URL.
  EXPECT_EQ(trim_base_url("https://p.example//"), "https://p.example");
  EXPECT_EQ(trim_base_url("https://p.example"), "https://p.example");
}

// An empty string is the answer for "no token". The content attribute counts only when it follows
// name="csrf": with one before and one after, the later one ("yes") wins, and a value without its
// closing quote yields nothing instead of the partial "abc".
TEST(Login, ScrapesTheCsrfToken) {
  struct Case {
    const char* name;
    const char* page;
    const char* token;
  };
  const Case cases[] = {
      {"meta tag", R"(<meta name="csrf" content="t0k">)", "t0k"},
      {"attributes between", R"(<meta name="csrf" id="x" content="abc">)", "abc"},
      {"content only before the name", R"(<meta content="no" name="csrf">)", ""},
      {"content before and after", R"(<a content="no"><meta name="csrf" content="yes">)", "yes"},
      {"no name", R"(<meta content="x">)", ""},
      {"unterminated", R"(<meta name="csrf" content="abc)", ""},
      {"empty page", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrape_csrf_token(c.page), c.token);
  }
}

TEST(Login, BodyIsPasswordThenUsername) {
  // The quote inside the user name has to come out escaped, or it would end the JSON string early.
  EXPECT_EQ(login_body("u\"1", "p w"), R"({"password":"p w","username":"u\"1"})");
}

// Sets only what the cases vary plus a fixed symbol and time in force. Prices, instrument id and
// position effect keep their OrderParams defaults, which is why most expected bodies show
// "OPENING" and no instrumentId.
OrderParams params(std::string_view side, double q, std::string_view type) {
  OrderParams p;
  p.symbol = "AAPL";
  p.side = side;
  p.quantity = q;
  p.order_type = type;
  p.tif = "DAY";
  return p;
}

// The sign of the quantity comes from the side, not from the input: BUY of -100 gives 100, SELL of
// 100 gives -100, and SELL of 0 gives -0.0, a float because an integer has no negative zero.
TEST(OrderBody, MembersAndConditionals) {
  struct Case {
    const char* name;
    OrderParams p;
    std::optional<std::string> route;
    const char* body;
  };
  // Takes the params by value and returns the changed copy, so a table row can adjust a few fields
  // within a single expression.
  auto with = [](OrderParams p, auto f) {
    f(p);
    return p;
  };
  // Whole quantities print as integers, while prices stay floats (10 becomes 10.0). A limit price
  // is dropped for MARKET even when set. NaN and infinity keep their member with the value null,
  // and 1e300 is clamped to the largest int64, 9223372036854775807.
  const Case cases[] = {
      {"market buy with route", params("BUY", 100, "MARKET"), "SMART",
       R"({"accountId":"A1","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"sell is negative integer", params("SELL", 100, "MARKET"), std::nullopt,
       R"({"accountId":"A1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET","quantity":-100,"requestId":"R","timeInForce":"DAY"})"},
      {"buy of negative is positive", params("BUY", -100, "MARKET"), std::nullopt,
       R"({"accountId":"A1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"fractions and zero",
       with(params("SELL", 0, "LIMIT"), [](OrderParams& p) { p.limit_price = 10; }),
       std::nullopt,
       R"({"accountId":"A1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":10.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-0.0,"requestId":"R","timeInForce":"DAY"})"},
      {"market ignores limit price, half share",
       with(params("SELL", 0.5, "MARKET"), [](OrderParams& p) { p.limit_price = 10; }),
       std::nullopt,
       R"({"accountId":"A1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET","quantity":-0.5,"requestId":"R","timeInForce":"DAY"})"},
      {"stop limit with both prices, instrument id and effect",
       with(params("BUY", 5, "STOP_LIMIT"),
            [](OrderParams& p) {
              p.limit_price = 10.5;
              p.stop_price = 10;
              // The id is text in the params but a bare number in the leg, 12345 without quotes.
              p.instrument_id = "12345";
              p.position_effect = "CLOSING";
            }),
       std::nullopt,
       R"({"accountId":"A1","legs":[{"instrumentId":12345,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":10.5,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":5,"requestId":"R","stopPrice":10.0,"timeInForce":"DAY"})"},
      {"not finite values are null",
       with(params("BUY", std::nan(""), "STOP_MARKET"),
            [](OrderParams& p) { p.stop_price = INFINITY; }),
       std::nullopt,
       R"({"accountId":"A1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"STOP_MARKET","quantity":null,"requestId":"R","stopPrice":null,"timeInForce":"DAY"})"},
      {"huge quantity saturates", params("BUY", 1e300, "MARKET"), std::nullopt,
       R"({"accountId":"A1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":9223372036854775807,"requestId":"R","timeInForce":"DAY"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed account and request id make the body repeatable. Without a route the whole
    // additionalParameters member is left out.
    EXPECT_EQ(order_body(c.p, "A1", c.route, "R"), c.body);
  }
}

// The whole text has to be one int64 with an optional sign; a leading space, a trailing letter or
// a lone "+" gives no id. One past the maximum, 9223372036854775808, is also refused, unlike an
// order quantity, which saturates.
TEST(OrderBody, InstrumentIdMustBeAnInteger) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {{"12345", 12345},
                        {"+7", 7},
                        {"-7", -7},
                        {"12a", std::nullopt},
                        {"+", std::nullopt},
                        {"", std::nullopt},
                        {"9223372036854775807", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN},
                        {"9223372036854775808", std::nullopt},
                        {" 1", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_instrument_id(c.text), c.id);
  }
}

// A missing account removes the accountId member from positionKey; it is not sent as null or as an
// empty string.
TEST(CloseBody, AccountOnlyWhenPresent) {
  EXPECT_EQ(close_body(std::string("A1"), "P1", "AAPL", "R"),
            R"({"positionKey":{"accountId":"A1","positionCode":"P1","symbol":"AAPL"},"requestId":"R"})");
  EXPECT_EQ(close_body(std::nullopt, "P1", "AAPL", "R"),
            R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"R"})");
}

// The 16 bytes are read as one big-endian 128-bit number, and the result lies between 1000 and
// 9999.
TEST(RequestIds, NumberIsUuidModulo9000Plus1000) {
  std::array<unsigned char, 16> zero{};
  EXPECT_EQ(request_number(zero), 1000);
  std::array<unsigned char, 16> ones;
  ones.fill(0xff);
  // (2^128 - 1) mod 9000 = 7455.
  EXPECT_EQ(request_number(ones), 1000 + 7455);
  // Two different low bytes pin the byte order, which the all-zero and all-ones arrays cannot do
  // because they read the same from either end.
  std::array<unsigned char, 16> small{};
  small[15] = 0x23;
  small[14] = 0x28;  // 0x2823 = 10275 -> 1275
  EXPECT_EQ(request_number(small), 2275);
  auto u = random_uuid();
  EXPECT_EQ(u[6] >> 4, 4);  // version 4
  std::string text = uuid_text(u);
  // 32 hex digits and 4 hyphens. The version digit sits at index 14, after 8 digits, a hyphen, 4
  // digits and another hyphen.
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text[8], '-');
  EXPECT_EQ(text[14], '4');
  std::set<int> seen;
  for (int i = 0; i < 20; ++i) seen.insert(request_number(random_uuid()));
  // Repeats are legitimate with only 9000 possible numbers, so the test asks for more than one
  // distinct value and not for twenty.
  EXPECT_GT(seen.size(), 1u);
}

// A space becomes %20 and not "+", and "&" and "/" are escaped so that a value cannot split the
// query; a dot stays as it is.
TEST(Urls, QueryValuesAreEncoded) {
  EXPECT_EQ(cancel_order_url("b", "A 1", "c&d"),
            "b/api/orders/cancel?accountId=A%201&orderChainId=c%26d");
  EXPECT_EQ(search_symbol_url("b", "BRK.B"),
            "b/api/suggest/multiasset?text=BRK.B&instrumentTypes=STOCK&instrumentTypes=ETF&"
            "groupBy=NONE");
  EXPECT_EQ(instrument_info_url("b", "A/B"),
            "b/api/instruments/info?symbol=A%2FB&timezoneOffset=-300&withExDividends=true");
  EXPECT_EQ(order_history_url("b", -5, 1700000000000),
            "b/api/orders/historyToOrders?from=-5&to=1700000000000");
  // An empty account keeps its parameter, as "accountId=".
  EXPECT_EQ(short_locate_issue_url("b", "", "AAPL", 100),
            "b/api/shortlocate/issue?accountId=&symbol=AAPL&quantity=100");
  EXPECT_EQ(short_locate_accept_url("b", "A1", "L 1"),
            "b/api/shortlocate/accept?accountId=A1&shortLocateOrderId=L%201");
  // The same kind of id travels as locateId here but as shortLocateOrderId when accepting.
  EXPECT_EQ(short_locate_decline_url("b", "A1", "L1"),
            "b/api/shortlocate/decline?accountId=A1&locateId=L1");
}

TEST(Bodies, SubscriptionsAndSettings) {
  EXPECT_EQ(instruments_body({}), R"({"instruments":[]})");
  EXPECT_EQ(add_remove_body({"A", "B"}, {}), R"({"symbolsToAdd":["A","B"],"symbolsToRemove":[]})");
  // Each symbol to add expands to two entries, ORDER first and then COMPOSITE_REGIONAL.
  EXPECT_EQ(depth_body({"A"}, {}),
            R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"}],"symbolsToRemove":[]})");
  EXPECT_EQ(stock_route_key("D1"), "DEFAULT_ORDER_ROUTE_D1 STOCK");
  // The frame wraps the object that settings_body returns in an envelope with a type.
  EXPECT_EQ(settings_frame("K", "SMART"),
            R"({"body":{"settings":{"K":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
  EXPECT_EQ(settings_body("K", "SMART"), R"({"settings":{"K":"SMART"}})");
}

// A missing root or suggests member means an empty list, not an error. Ids become text whatever
// their JSON type, and null or absent gives no id. In the array form fields go by position, so the
// four brackets stand for answer, root, list and suggestion.
TEST(SymbolSearch, DecodesSuggestions) {
  struct Case {
    const char* name;
    const char* body;
    size_t count;
    std::optional<std::string> first_id;
  };
  const Case cases[] = {
      {"empty object", "{}", 0, std::nullopt},
      {"empty root", R"({"root":{}})", 0, std::nullopt},
      {"numeric id", R"({"root":{"suggests":[{"id":12345,"name":"AAPL","tickSize":0.01}]}})", 1,
       "12345"},
      {"null id", R"({"root":{"suggests":[{"id":null,"name":"A"}]}})", 1, std::nullopt},
      {"no id", R"({"root":{"suggests":[{"name":"A","other":1}]}})", 1, std::nullopt},
      {"array forms", R"([[[["7","A","d","STOCK","X",0.5]]]])", 1, "7"},
      {"boolean id", R"({"root":{"suggests":[{"id":true}]}})", 1, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_symbol_search(c.body);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), c.count);
    if (c.count) {
      EXPECT_EQ(r->front().id, c.first_id);
    }
  }
  auto full = decode_symbol_search(
      R"({"root":{"suggests":[{"id":"1","name":"AAPL","description":"Apple","type":"STOCK","exchange":"NASDAQ","tickSize":0.01}]}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at(0), (SymbolSuggest{"1", "AAPL", "Apple", "STOCK", "NASDAQ", 0.01}));
}

// A wrong type, a repeated key, text that is not JSON and an empty answer share one error kind and
// message prefix.
TEST(SymbolSearch, BadAnswersFailWithReadError) {
  for (const char* body : {"<html>", R"({"root":{"suggests":[{"name":1}]}})",
                           R"({"root":1})", R"({"root":{},"root":{}})", ""}) {
    SCOPED_TRACE(body);
    auto r = decode_symbol_search(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(r.error().text().rfind("Failed to read JSON: ", 0), 0u);
  }
}

// The outer brace closes on the last byte, so every shorter cut is incomplete JSON and must fail.
TEST(SymbolSearch, EveryPrefixDecodesOrFailsCleanly) {
  std::string body =
      R"({"root":{"suggests":[{"id":1,"name":"AAPL","description":"Apple","tickSize":0.01}]}})";
  for (size_t n = 0; n <= body.size(); ++n) {
    auto r = decode_symbol_search(body.substr(0, n));
    if (n < body.size()) {
      EXPECT_FALSE(r) << n;
    } else {
      EXPECT_TRUE(r);
    }
  }
}

// The limit counts code points, not bytes: one "é" is two bytes in UTF-8, and cutting after the
// first would leave invalid text.
TEST(FirstChars, CutsAtCodePoints) {
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("éé", 1), "é");
  EXPECT_EQ(first_chars("ab", 500), "ab");
}

}  // namespace
}  // namespace larkdesk::dxtrade
