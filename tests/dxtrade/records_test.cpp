/*
 * Checks how JSON text decodes into the Order, AccountMetrics, Position and Instrument records,
 * both as objects and as arrays read by position. Accepted inputs are mostly compared with a whole
 * expected record, so a field that should have stayed absent shows up as a difference. Rejected
 * inputs go through expect_failures, which also requires the error to be of the Json kind. The
 * full order text serves twice, once decoded whole and once cut off at each length.
 */
#include "dxtrade/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/sample_order.hpp"

// Records are written with designated initializers that leave absent fields out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace larkdesk {
namespace {

// Every one of the 28 keys, nested legs and a raw instrument list.
const std::string kFullOrder =
    R"({"account":"ACC-1","orderId":123456789,"orderCode":"OC-9",)"
    R"("version":3,"clientOrderId":"c-1","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
    R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
    R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":150,"legRatio":1,)"
    R"("quantity":"NaN","filledQuantity":0,"remainingQuantity":100,"averagePrice":null}],)"
    R"("issueTime":"2023-11-14T22:13:20Z","transactionTime":"2023-11-14T22:13:21Z",)"
    R"("orderChainId":"chain-7","quantity":100,"limitPrice":150.25,"averagePrice":"NaN",)"
    R"("filledQuantity":0,"remainingQuantity":100,"rejectReason":null,"timeInForce":"DAY",)"
    R"("instruments":[ {"symbol" : "AAPL", "id":42} ],"createdTime":1700000000000,)"
    R"("modifiedTime":1700000000123,"lastFillTime":1700000000456})";

// The expected record lives in the support header, so kFullOrder and sample_order have to be
// changed together.
TEST(OrderJson, DecodesEveryKey) {
  auto r = json::from_text<Order>(kFullOrder);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, test::sample_order());
}

// Ids take any JSON value and keep it as text exactly as written, so 150.0 stays "150.0" and does
// not become "150"; an object is kept as compact JSON. The order's number fields are lenient:
// "NaN", a boolean or an array leaves them absent without an error.
TEST(OrderJson, DecodesFieldForms) {
  struct Case {
    const char* name;
    std::string json;
    Order want;
  };
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"nulls leave fields absent", R"({"orderId":null,"legs":null,"version":null})", {}},
      {"orderId text", R"({"orderId":"A-1"})", {.orderId = "A-1"}},
      {"orderId integer", R"({"orderId":123456789})", {.orderId = "123456789"}},
      {"orderId fraction", R"({"orderId":1.5})", {.orderId = "1.5"}},
      {"orderId whole double", R"({"orderId":150.0})", {.orderId = "150.0"}},
      {"orderId negative", R"({"orderId":-7})", {.orderId = "-7"}},
      {"orderId boolean", R"({"orderId":true})", {.orderId = "true"}},
      {"orderChainId object",
       R"({"orderChainId":{"a": [1, "x"]}})",
       {.orderChainId = R"({"a":[1,"x"]})"}},
      {"quantity NaN text", R"({"quantity":"NaN"})", {}},
      {"quantity integer", R"({"quantity":10})", {.quantity = 10.0}},
      {"quantity boolean", R"({"limitPrice":true,"averagePrice":[1]})", {}},
      {"unknown keys ignored", R"({"x":1,"y":{"side":"BUY"},"side":"SELL"})", {.side = "SELL"}},
      {"escaped key", R"({"sid\u0065":"BUY"})", {.side = "BUY"}},
      {"array form", R"(["ACC",7,null,2])", {.account = "ACC", .orderId = "7", .version = 2}},
      {"legs in array form",
       R"({"legs":[["MSFT","CLOSING",1.5]]})",
       {.legs =
            std::vector<OrderLeg>{
                {.instrument = "MSFT", .positionEffect = "CLOSING", .price = 1.5}}}},
      {"empty array", "[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::from_text<Order>(c.json);
    // A failed decode ends the whole test here, so the rows after it do not run; a wrong value
    // only fails its own row.
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.want);
  }
}

// A decode that must fail with a Json error; `contains` is checked when given.
struct BadCase {
  const char* name;
  std::string json;
  // Part of the expected error text. Empty text is found in every string, so rows that leave this
  // out pass that check.
  const char* contains = "";
};

// T is the record type to decode and must be given by the caller, since it cannot be deduced from
// the cases.
template <typename T>
void expect_failures(const std::vector<BadCase>& cases) {
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::from_text<T>(c.json);
    // Reading the error of a successful decode would be wrong, so the helper returns here; the
    // remaining rows are then skipped, but the calling test goes on.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_NE(r.error().text().find(c.contains), std::string::npos) << r.error().text();
  }
}

// Unlike the lenient number fields, version, finalStatus, the text fields and legs reject a value
// of the wrong type, and a bad leg fails the whole order.
TEST(OrderJson, RejectsBadInput) {
  std::string surplus = "[";
  // Builds 29 nulls, one more than the record has keys. Null is accepted for a field, so only the
  // length can make this fail. The comma goes in front of every element but the first.
  for (int i = 0; i < 29; ++i) surplus += i ? ",null" : "null";
  surplus += "]";
  // A repeated key is an error even if its first value was null or the key is unknown. The version
  // 9223372036854775808 is one above the largest signed 64-bit integer.
  expect_failures<Order>({
      {"duplicate key", R"({"orderId":1,"orderId":2})", "duplicate field"},
      {"duplicate key after null", R"({"side":null,"side":"BUY"})", "duplicate field"},
      {"duplicate unknown key", R"({"x":1,"x":{"y":2}})", "duplicate field"},
      {"surplus array element", surplus},
      {"version as text", R"({"version":"3"})"},
      {"version with fraction", R"({"version":1.5})"},
      {"version beyond i64", R"({"version":9223372036854775808})"},
      {"finalStatus as text", R"({"finalStatus":"true"})"},
      {"account as number", R"({"account":5})"},
      {"text as object", R"({"type":{}})"},
      {"legs as object", R"({"legs":{}})"},
      {"leg of wrong type", R"({"legs":[5]})"},
      {"bad field inside a leg", R"({"legs":[{"instrument":1}]})"},
      {"duplicate inside a leg", R"({"legs":[{"price":1,"price":2}]})", "duplicate field"},
      {"issueTime as number", R"({"issueTime":1700000000000})"},
      {"root string", R"("x")"},
      {"root null", "null"},
      {"not JSON", "{orderId:1}"},
  });
}

// Cuts the text at every position, inside strings, numbers and nested values alike, to show that
// broken input ends in a Json error with a message.
TEST(OrderJson, EveryPrefixFailsCleanlyOrDecodes) {
  // The bound is inclusive so that the last round decodes the complete text, which has to succeed.
  for (std::size_t n = 0; n <= kFullOrder.size(); ++n) {
    std::string prefix = kFullOrder.substr(0, n);
    auto r = json::from_text<Order>(prefix);
    if (n == kFullOrder.size()) {
      EXPECT_TRUE(r);
    } else if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Json) << n;
      EXPECT_FALSE(r.error().text().empty()) << n;
    }
  }
}

// These numbers are strict where the order's are lenient: text such as "12.5" or "NaN" is an error
// and does not leave the field absent. Null still means absent, and unknown keys are ignored
// whatever they hold.
TEST(AccountMetricsJson, NumbersOrNullOnly) {
  auto ok = json::from_text<AccountMetrics>(
      R"({"availableFunds":1,"openPl":-2.5,"equity":null,"dayOpenPl":1e3,"other":"x"})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, (AccountMetrics{.availableFunds = 1.0, .openPl = -2.5, .dayOpenPl = 1000.0}));

  // The values equal their positions, so each check shows which element a field is read from:
  // equity is the third and dayOpenPl the twelfth and last, which is why thirteen elements fail
  // below.
  auto arr = json::from_text<AccountMetrics>("[1,2,3,4,5,6,7,8,9,10,11,12]");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->availableFunds, 1.0);
  EXPECT_EQ(arr->equity, 3.0);
  EXPECT_EQ(arr->dayOpenPl, 12.0);

  expect_failures<AccountMetrics>({
      {"equity as numeric text", R"({"equity":"12.5"})"},
      {"equity as NaN text", R"({"equity":"NaN"})"},
      {"equity as boolean", R"({"equity":true})"},
      {"equity as array", R"({"equity":[1]})"},
      {"duplicate", R"({"equity":1,"equity":1})", "duplicate field"},
      {"thirteen elements", "[1,2,3,4,5,6,7,8,9,10,11,12,13]"},
  });
}

// The position key may be an object or an array of up to two elements, id first, and its numeric
// id becomes text. Attached orders are kept as compact JSON without being decoded, and a null one
// stays absent.
TEST(PositionJson, DecodesKeyFormsAndRawOrders) {
  struct Case {
    const char* name;
    std::string json;
    Position want;
  };
  const Case cases[] = {
      {"key object with numeric id",
       R"({"uid":"u1","positionKey":{"instrumentId":42,"positionCode":"P1"},"quantity":-5})",
       {.uid = "u1",
        .positionKey = PositionKey{.instrumentId = "42", .positionCode = "P1"},
        .quantity = -5.0}},
      {"key as two-element array",
       R"({"positionKey":["42","AAPL"]})",
       {.positionKey = PositionKey{.instrumentId = "42", .positionCode = "AAPL"}}},
      {"key as one-element array",
       R"({"positionKey":[7]})",
       {.positionKey = PositionKey{.instrumentId = "7"}}},
      {"times and raw attached orders",
       R"({"time":1700000000000,"takeProfit":{ "price" : 10.5 },"stopLoss":null,"symbol":"X"})",
       {.time = 1700000000000, .takeProfit = RawJson{R"({"price":10.5})"}, .symbol = "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::from_text<Position>(c.json);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.want);
  }
  // quantity is strict here, so the text "5" fails, and so does a key given as plain text. Only
  // the id inside the key takes a number; positionCode has to be text.
  expect_failures<Position>({
      {"quantity as text", R"({"quantity":"5"})"},
      {"time with fraction", R"({"time":1.5})"},
      {"key with three elements", R"({"positionKey":[1,"a","b"]})"},
      {"key as text", R"({"positionKey":"42"})"},
      {"positionCode as number", R"({"positionKey":{"positionCode":1}})"},
  });
}

// additionalFields accepts text values only and keeps empty ones, so note is stored as "" and not
// left out.
TEST(InstrumentJson, DecodesMapsAndNarrowIntegers) {
  auto r = json::from_text<Instrument>(
      R"({"id":1234,"symbol":"AAPL","precision":2,"lotSize":1,"open":true,)"
      R"("additionalFields":{"borrowStatus":"HTB","note":""}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (Instrument{.id = "1234",
                            .symbol = "AAPL",
                            .precision = 2,
                            .lotSize = 1.0,
                            .open = true,
                            .additionalFields = std::map<std::string, std::string>{
                                {"borrowStatus", "HTB"}, {"note", ""}}}));
  // The two precision rows lie one step outside the signed 32-bit range of -2147483648 to
  // 2147483647, so they must fail and not wrap around. Repeating a key inside the map is as much
  // an error as repeating a field.
  expect_failures<Instrument>({
      {"precision beyond i32", R"({"precision":2147483648})"},
      {"precision below i32", R"({"currencyPrecision":-2147483649})"},
      {"map value not text", R"({"additionalFields":{"a":1}})"},
      {"map key twice", R"({"additionalFields":{"a":"x","a":"y"}})", "duplicate field"},
      {"map as array", R"({"additionalFields":["a"]})"},
      {"open as number", R"({"open":1})"},
      {"eighteen elements",
       "[1,null,null,null,null,null,null,null,null,null,null,null,null,"
       "null,null,null,null,null]"},
  });
}

}  // namespace
}  // namespace larkdesk
