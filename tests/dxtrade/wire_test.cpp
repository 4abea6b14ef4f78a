// Wire records of the push channel: field kinds and helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "dxtrade/wire.hpp"

namespace larkdesk::dxtrade {
namespace {

// Decodes JSON snippets into the push channel's record types and checks which ones are accepted,
// what values come out and how errors read. This helper fixes the record type and returns the
// library's result unchanged, so tests can look at either the value or the error text. The two
// value helpers are tested first, on parsed documents, and the records with their field rules
// follow.
template <typename T>
Result<T> decode(const std::string& text) {
  return json::from_text<T>(text);
}

// Text loses its quotes and null becomes an empty string, so the two cannot be told apart from an
// empty JSON string afterwards. Arrays and objects come back as compact JSON, without the spaces
// of the input.
TEST(ValueToString, RendersEveryJsonType) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"null", ""},
      {"\"ACC-1\"", "ACC-1"},
      {"12345", "12345"},
      {"1.5", "1.5"},
      {"-7", "-7"},
      {"true", "true"},
      {"false", "false"},
      {"[1, \"a\"]", "[1,\"a\"]"},
      {"{\"a\": 1}", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc);
    EXPECT_EQ(value_to_string(doc->root()), c.text);
  }
}

// Null and the text "NaN" or "nan" succeed with no value. Other text must be a number from first
// to last character, so "12.5x", " 1" and the empty string fail, as do booleans, arrays and
// objects.
TEST(DeserializeNanAsNone, AcceptsNumbersAndNumericStrings) {
  struct Case {
    const char* json;
    bool ok;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"null", true, std::nullopt},    {"12", true, 12.0},
      {"-1.25", true, -1.25},          {"\"NaN\"", true, std::nullopt},
      {"\"nan\"", true, std::nullopt}, {"\"12.5\"", true, 12.5},
      {"\"-3e2\"", true, -300.0},      {"\"abc\"", false, std::nullopt},
      {"\"\"", false, std::nullopt},   {"\"12.5x\"", false, std::nullopt},
      {"\" 1\"", false, std::nullopt}, {"true", false, std::nullopt},
      {"[1]", false, std::nullopt},    {"{}", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc);
    // Starts with a value so that the null and NaN cases prove the decoder clears it; an untouched
    // 99.0 would fail the comparison.
    std::optional<double> out = 99.0;
    auto st = deserialize_nan_as_none(doc->root(), out);
    EXPECT_EQ(st.has_value(), c.ok);
    // After a failure the content of out is left unchecked, so callers cannot rely on it.
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
}

// dayHigh accepts numeric text and treats "nan" as absent, but other text or a boolean fails the
// whole record. openInterest is an integer field, so 1.5 is refused and not rounded.
TEST(SummaryWire, DayHighThroughStrictNanDecoder) {
  auto nan = decode<SummaryWire>(R"({"symbol":"AAPL","dayHigh":"nan"})");
  ASSERT_TRUE(nan);
  EXPECT_FALSE(nan->dayHigh);
  auto num = decode<SummaryWire>(R"({"dayHigh":"12.5","openInterest":3})");
  ASSERT_TRUE(num);
  EXPECT_EQ(num->dayHigh, 12.5);
  EXPECT_FALSE(decode<SummaryWire>(R"({"dayHigh":"abc"})"));
  EXPECT_FALSE(decode<SummaryWire>(R"({"dayHigh":true})"));
  EXPECT_FALSE(decode<SummaryWire>(R"({"openInterest":1.5})"));
}

TEST(WireRecords, FieldKindsDecideWhatFails) {
  struct Case {
    const char* name;
    // A plain function pointer lets records of different types share one table; the lambdas below
    // convert to it because they capture nothing.
    bool (*decodes)(const std::string&);
    const char* json;
    bool ok;
  };
  auto order = [](const std::string& t) { return decode<ShortLocateOrderWire>(t).has_value(); };
  auto level = [](const std::string& t) { return decode<LadderLevelWire>(t).has_value(); };
  auto tas = [](const std::string& t) { return decode<TimeAndSaleEntryWire>(t).has_value(); };
  auto trade = [](const std::string& t) { return decode<TradeWire>(t).has_value(); };
  auto account = [](const std::string& t) { return decode<DxTradeAccount>(t).has_value(); };
  auto routes = [](const std::string& t) { return decode<DefaultRoutesBody>(t).has_value(); };
  auto settings = [](const std::string& t) { return decode<UserSettingsBody>(t).has_value(); };
  auto book = [](const std::string& t) { return decode<LadderBookWire>(t).has_value(); };
  // A defaulted field may be missing but not null, while an optional one accepts null. A repeated
  // key fails even when the key is unknown. The array form may stop early, as the five-element row
  // does, but the sixteen-element row is too long. The account id must be present, though it may
  // be null. Fractions pass for a time and sale size but not for a trade volume.
  const Case cases[] = {
      {"required only", order, R"({"orderId":7})", true},
      {"required missing", order, R"({"symbol":"AAPL"})", false},
      {"required null", order, R"({"orderId":null})", false},
      {"required with fraction", order, R"({"orderId":7.5})", false},
      {"integer beyond int64", order, R"({"orderId":18446744073709551615})", false},
      {"defaulted null", order, R"({"orderId":7,"accountId":null})", false},
      {"defaulted wrong type", order, R"({"orderId":7,"offerQuantity":"5"})", false},
      {"optional null", order, R"({"orderId":7,"rejectReason":null})", true},
      {"duplicate key", order, R"({"orderId":7,"orderId":8})", false},
      {"duplicate unknown key", order, R"({"orderId":7,"x":1,"x":2})", false},
      {"array form", order, R"([7,"A","C",0,"EXPIRED"])", true},
      {"array form too long", order, R"([7,"","",0,"","",0,0,0,0,0,0,"",0,null,1])", false},
      {"not a record", order, R"("7")", false},
      {"level required", level, R"({"price":1.5,"size":100})", true},
      {"level size fraction", level, R"({"price":1.5,"size":100.5})", false},
      {"level without price", level, R"({"size":100})", false},
      {"level exchange without code", level,
       R"({"price":1,"size":1,"marketMakerTOs":[{"size":3}]})", false},
      {"level list null", level, R"({"price":1,"size":1,"marketMakerTOs":null})", false},
      {"book without symbol", book, R"({"bids":[]})", false},
      {"book symbol without filter", book, R"({"orderBookSymbol":{"symbol":"A"}})", false},
      {"time and sale", tas, R"({"time":1,"price":2,"size":3.5})", true},
      {"time and sale without size", tas, R"({"time":1,"price":2})", false},
      {"trade fractional volume", trade, R"({"symbol":"A","last":1,"volume":10.5})", false},
      {"trade integer volume", trade, R"({"symbol":"A","last":1,"volume":10})", true},
      {"account null id", account, R"({"id":null})", true},
      {"account without id", account, R"({"accountCode":"X"})", false},
      {"account paperMoney text", account, R"({"id":1,"paperMoney":"yes"})", false},
      {"routes missing", routes, R"({})", false},
      {"routes inner not text", routes, R"({"defaultRoutes":{"A":{"STOCK":1}}})", false},
      {"routes ok", routes, R"({"defaultRoutes":{"A":{"STOCK":"R1"}}})", true},
      {"routes account twice", routes, R"({"defaultRoutes":{"A":{},"A":{}}})", false},
      {"settings missing", settings, R"({"other":{}})", false},
      {"settings value not text", settings, R"({"settings":{"k":true}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decodes(c.json), c.ok);
  }
}

// The message names the JSON key in backticks. A repeated key is an error of its own, so neither
// the first nor the last value wins.
TEST(WireRecords, MissingRequiredFieldIsNamed) {
  auto r = decode<ShortLocateOrderWire>(R"({"symbol":"AAPL"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `orderId`");
  auto dup = decode<QuoteWire>(R"({"bid":1,"bid":2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `bid`");
}

// Array elements fill fields by position: 7 is orderId, the third element accountCode and the
// fifth state. Fields past the end of the array keep their defaults, such as an empty symbol and a
// price of 0.
TEST(WireRecords, DefaultsAndArrayForm) {
  auto r = decode<ShortLocateOrderWire>(R"([7,"A","C",0,"EXPIRED"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->orderId, 7);
  EXPECT_EQ(r->accountCode, "C");
  EXPECT_EQ(r->state, "EXPIRED");
  EXPECT_EQ(r->symbol, "");
  EXPECT_EQ(r->offerPrice, 0.0);
  EXPECT_FALSE(r->rejectReason);

  auto acc =
      decode<DxTradeAccount>(R"({"id":12345,"paperMoney":true,"tradeAssetTypes":["STOCK"]})");
  ASSERT_TRUE(acc);
  // Normalizing is called on an rvalue, so acc should not be read afterwards. The numeric id 12345
  // becomes the text "12345".
  Account a = std::move(*acc).into_normalized();
  EXPECT_EQ(a.id, "12345");
  EXPECT_EQ(a.paper, true);
  EXPECT_EQ(a.trade_asset_types, std::vector<std::string>{"STOCK"});
  // An account without paperMoney still decodes, and it is not reported as paper.
  auto no_flag = decode<DxTradeAccount>(R"({"id":"D1"})");
  ASSERT_TRUE(no_flag);
  EXPECT_FALSE(std::move(*no_flag).into_normalized().paper);
}

}  // namespace
}  // namespace larkdesk::dxtrade
