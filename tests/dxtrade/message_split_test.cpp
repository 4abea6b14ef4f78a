// A push whose body is a list, read one element at a time (as a big push is), against one parse
// of the whole text: the same message, the same Unknown, or the same failure.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "dxtrade/message.hpp"
#include "json/json_decode.hpp"
#include "support/same_message.hpp"

namespace larkdesk::dxtrade {
namespace {

using larkdesk::testing::same_message;

constexpr std::size_t kNever = static_cast<std::size_t>(-1);

std::optional<DxTradeMessage> whole(std::string_view text) {
  return message_from_text(text, 0, nullptr, kNever);
}

std::optional<DxTradeMessage> split(std::string_view text) {
  return message_from_text(text, 0, nullptr, 0);
}

std::string push_text(const std::string& type, const std::string& body) {
  return R"({"type":")" + type + R"(","accountId":"A1","body":)" + body + "}";
}

/// `levels` arrays nested inside each other around a 1 (a text nests fewer than kMaxDepth).
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

const std::string kFullOrder =
    R"({"account":"1001","orderId":900001,"orderCode":"OC1","version":3,"type":"LIMIT",)"
    R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
    R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,"legRatio":1,)"
    R"("quantity":100,"filledQuantity":0,"remainingQuantity":"NaN","averagePrice":null}],)"
    R"("orderChainId":900001,"quantity":100,"limitPrice":187.25,"rejectReason":null,)"
    R"("createdTime":1700000000000,"modifiedTime":1700000100000,"instruments":null})";

TEST(MessageSplit, ListsDecodeAsFromTheWholeText) {
  const std::string cases[] = {
      push_text("ORDERS", "[" + kFullOrder + "," + kFullOrder + "]"),
      push_text("ORDERS", "[]"),
      push_text("ORDERS", R"([{"orderId":"X-1","quantity":-5,"lastFillTime":1700000000001}])"),
      push_text("ORDERS", R"([[1,"OC"]])"),
      push_text("POSITIONS",
                R"([{"uid":"P1","positionKey":{"instrumentId":3001,"positionCode":"PC"},)"
                R"("quantity":100,"cost":18725.5,"time":1700000000000,"takeProfit":null}])"),
      push_text("POSITIONS",
                R"([{"quantity":-0,"cost":-0.0,"positionKey":{"instrumentId":-0.0}}])"),
      push_text("QUOTE",
                R"([{"symbol":"AAPL","bid":187.25,"ask":187.5,"markPrice":1e2,"date":1}])"),
      push_text("QUOTE", R"([{"symbol":"A","bid":123456789012345678901234567890}])"),
      push_text("TRADE", R"([{"symbol":"A","last":1.5,"volume":10,"time":1}])"),
      push_text("SUMMARY", R"([{"symbol":"A","dayHigh":"NaN","dayLow":"1.5"}])"),
      push_text("SHORT_LOCATE_ORDER", R"([{"orderId":7,"symbol":"GME","offerPrice":0.5}])"),
      push_text("INSTRUMENTS", R"([{"id":1,"symbol":"AAPL","additionalFields":{"a":"b"}}])"),
      push_text("LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},)"
                          R"("bids":[{"price":1,"size":2}]}])"),
      push_text("TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"price":2,"size":3}]}])"),
      // Keys in another order, unknown keys with values of every kind, white space.
      R"( { "body" : [ {"symbol":"A\/B","extra":{"x":[1,2.5,true,null,"s"]}} ] ,)"
      R"( "accountId" : 12 , "unknown" : [[{}]] , "type" : "QUOTE" } )",
      R"({"type":"ORDERS","body":[{"orderId":1}]})",
      " {\"body\":[\n" + kFullOrder + " ,\t" + kFullOrder + "\r],\"type\":\"ORDERS\"} ",
      // Bodies that do not decode give Unknown with the list's compact text.
      push_text("ORDERS", R"([{"orderId":1,"orderId":2}, {"x" : 1.50e1}])"),
      push_text("ORDERS", R"([{"orderId":1}, {"version":1.5}, 3])"),
      push_text("ORDERS", R"([{"instruments":{"AAPL":1}}, "caf\u00e9"])"),
      push_text("POSITIONS", R"([{"positionKey":[1,2,3]}])"),
      push_text("LADDER", R"([{"orderBookSymbol":{"symbol":"A"}}])"),
      push_text("TIME_AND_SALE", R"([{"list":[]}])"),
      // Types whose list body is not a list of records: read whole.
      push_text("MESSAGE", R"([{"x":1}])"),
      push_text("ACCOUNT_METRICS", R"([{"equity":1}])"),
      push_text("HEARTBEAT", R"([1,{"a":[2]}])"),
      push_text("ACCOUNTS", R"([null,[{"id":1,"currency":"USD"}]])"),
      push_text("USER_SETTINGS", R"([{"a":"b"}])"),
      push_text("SHORT_LOCATE_DESTINATIONS", R"([["X","Y"]])"),
      // The bound on nesting holds for the whole text, not for each piece.
      push_text("ORDERS", "[" + nested(json::kMaxDepth - 3) + "]"),
      push_text("ORDERS", "[{\"x\":" + nested(json::kMaxDepth - 4) + "}]"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto one = whole(text);
    ASSERT_TRUE(one);
    auto pieces = split(text);
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(same_message(*pieces, *one));
  }
}

TEST(MessageSplit, FailsWhereTheWholeTextFails) {
  const std::string order = R"({"orderId":1})";
  const std::string cases[] = {
      push_text("ORDERS", "[" + order + ",]"),
      push_text("ORDERS", "[" + order + " " + order + "]"),
      push_text("ORDERS", R"([{"orderId":1,}])"),
      push_text("ORDERS", R"([{"orderId" 1}])"),
      push_text("ORDERS", R"([{"orderId":1]])"),
      push_text("ORDERS", R"([{"orderId":01}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":tru}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":"\q"}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":"\ud800"}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":1e400}])"),
      // A later element that does not parse fails the text, after one that does not decode too.
      push_text("ORDERS", R"([{"version":"1"},{"orderId":1,"x":nul}])"),
      push_text("ORDERS", "[]") + " x",
      push_text("ORDERS", "[]") + "{}",
      std::string(R"({"type":"ORDERS","body":[{"orderId":"a)") + '\x01' + R"("}]})",
      std::string(R"({"type":"ORDERS","body":[{"orderId":"a)") + '\xff' + R"("}]})",
      R"({"type":"ORDERS","body":[)",
      R"({"type":"ORDERS","type":"ORDERS","body":[]})",
      R"({"type":"ORDERS","accountId":1,"accountId":2,"body":[]})",
      R"({"type":null,"body":[]})",
      R"({"accountId":"A","body":[]})",
      R"({"type":"ORDERS","x":1e400,"body":[1]})",
      push_text("ORDERS", "[" + nested(json::kMaxDepth - 2) + "]"),
      push_text("ORDERS", "[{\"x\":" + nested(json::kMaxDepth - 3) + "}]"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(whole(text));
    EXPECT_FALSE(split(text));
  }
}

TEST(MessageSplit, UndecodableListKeepsItsCompactText) {
  auto m = split(push_text("ORDERS", R"([ {"version" : 1.50}, [ 1 , "a" ] ])"));
  ASSERT_TRUE(m);
  const auto& unknown = std::get<msg::Unknown>(*m);
  EXPECT_EQ(unknown.type, "ORDERS");
  EXPECT_EQ(unknown.body.text, R"([{"version":1.5},[1,"a"]])");
}

TEST(MessageSplit, OwnerIsFreedAndTheTextInsideAFrameReadsOnlyItsOwnBytes) {
  // The bytes after the text would make it another message: they must not be read.
  const std::string text = push_text("QUOTE", R"([{"symbol":"A","bid":1},{"symbol":"B"}])");
  std::string owner = text + "|" + std::string(80, ' ');
  const std::string_view view(owner.data(), text.size());
  auto m = message_from_text(view, owner.size() - text.size(), &owner, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<msg::Quotes>(*m).quotes.size(), 2u);
  EXPECT_TRUE(owner.empty());
  std::string frame = text + "]";
  EXPECT_FALSE(message_from_text(std::string_view(frame.data(), text.size() - 1),
                                 frame.size() - text.size() + 1, nullptr, 0));
}

}  // namespace
}  // namespace larkdesk::dxtrade
