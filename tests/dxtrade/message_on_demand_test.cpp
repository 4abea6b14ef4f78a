// The on-demand decoding of the frequent push messages against the DOM decoding: whatever the
// on-demand half decodes, the DOM half decodes to the same message; everything else is left to
// the DOM.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dxtrade/message.hpp"
#include "support/same_message.hpp"

namespace larkdesk::dxtrade {
namespace {

using larkdesk::testing::same_message;

// Holds the on-demand decoder of push messages to the DOM decoder's results. Texts built by
// push_text, or written out where key order or spacing matters, go through
// message_from_text_on_demand, which returns either a message or nothing; nothing means that the
// text is left to the DOM. Frequent types must decode to the same message both ways, and texts
// outside its scope must give nothing. Most checks run twice, with the default split limit and
// with 0, which reads a list body element by element. The last test goes through message_from_text
// and checks that it stays within the given view.
std::string push_text(const std::string& type, const std::string& body) {
  return R"({"type":")" + type + R"(","accountId":"A1","body":)" + body + "}";
}

// One order with the value forms a push can mix: text, whole numbers, fractions, booleans, nulls,
// a nested list, and the string "NaN" where a number is expected.
const std::string kFullOrder =
    R"({"account":"1001","orderId":900001,"orderCode":"OC1","version":3,"type":"LIMIT",)"
    R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
    R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,"legRatio":1,)"
    R"("quantity":100,"filledQuantity":0,"remainingQuantity":"NaN","averagePrice":null}],)"
    R"("orderChainId":900001,"quantity":100,"limitPrice":187.25,"rejectReason":null,)"
    R"("createdTime":1700000000000,"modifiedTime":1700000100000,"instruments":null})";

TEST(MessageOnDemand, DecodesTheFrequentTypesAsTheDom) {
  // Every text here must be decoded by the on-demand half itself. Among them are an order id given
  // as text, an instrumentId of 1.5, a null positionKey, escapes in strings, a body placed before
  // its type, and a missing accountId.
  const std::string cases[] = {
      push_text("ORDERS", "[" + kFullOrder + "," + kFullOrder + "]"),
      push_text("ORDERS", "[]"),
      push_text("ORDERS", R"([{"orderId":"X-1","quantity":-5,"lastFillTime":1700000000001}])"),
      push_text("POSITIONS",
                R"([{"uid":"P1","positionKey":{"instrumentId":3001,"positionCode":"PC"},)"
                R"("quantity":100,"cost":18725.5,"time":1700000000000,"takeProfit":null}])"),
      push_text("POSITIONS", R"([{"positionKey":{"instrumentId":1.5}},{"positionKey":null}])"),
      push_text("QUOTE",
                R"([{"symbol":"AAPL","bid":187.25,"ask":187.5,"markPrice":1e2,"date":1}])"),
      push_text("ACCOUNT_METRICS", R"({"allMetrics":{"equity":5,"openPl":-0.5,"dayNetPl":null}})"),
      push_text("SHORT_LOCATE_UPDATE",
                R"({"id":"SL1","symbol":"GME","requestedQuantity":100,"ratePerShare":0.02,)"
                R"("expirationTime":1700000300000,"createdTime":1700000000000})"),
      push_text("SHORT_LOCATE_QUOTE",
                R"({"requestId":"R1","message":"caf\u00e9 \"ok\"","createdTime":1})"),
      // Keys in another order, unknown keys with values of every kind, white space.
      R"( { "body" : [ {"symbol":"A\/B","extra":{"x":[1,2.5,true,null,"s"]}} ] ,)"
      R"( "accountId" : 12 , "unknown" : [[{}]] , "type" : "QUOTE" } )",
      R"({"type":"ORDERS","body":[{"orderId":1}]})",
      R"({"type":"ACCOUNT_METRICS","accountId":1.5,"body":{"allMetrics":{}}})",
      " {\"body\":[\n" + kFullOrder + " ,\t" + kFullOrder + "\r],\"type\":\"ORDERS\"} ",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto dom = message_from_text_dom(text);
    // The DOM result is the yardstick, so the comparison means nothing unless it exists.
    ASSERT_TRUE(dom);
    // Whole, and with a list body split into its elements (as a big push is).
    for (std::size_t split_from : {kSplitListsFrom, std::size_t{0}}) {
      // With 0 even the shortest list is split, so these small texts also exercise the path meant
      // for big pushes.
      auto fast = message_from_text_on_demand(text, split_from);
      // An empty result would still be correct in use, since the DOM would take over, but it would
      // lose the fast path for a frequent type; here it counts as a failure.
      ASSERT_TRUE(fast) << "left to the DOM, split from " << split_from;
      EXPECT_TRUE(same_message(*fast, *dom)) << "split from " << split_from;
    }
  }
}

TEST(MessageOnDemand, NumbersKeepTheirSignAndText) {
  // "-0" is written as an integer and "-0.0" as a fraction, two forms that a decoder may read by
  // different routes, and the first loses its sign if it passes through an integer type.
  auto fast = message_from_text_on_demand(push_text(
      "POSITIONS", R"([{"quantity":-0,"cost":-0.0,"positionKey":{"instrumentId":-0.0}}])"));
  auto dom = message_from_text_dom(push_text(
      "POSITIONS", R"([{"quantity":-0,"cost":-0.0,"positionKey":{"instrumentId":-0.0}}])"));
  ASSERT_TRUE(fast && dom);
  const Position& f = std::get<msg::Positions>(*fast).positions.at(0);
  const Position& d = std::get<msg::Positions>(*dom).positions.at(0);
  // 0.0 == -0.0 is true for doubles, so comparing the values would not notice a lost sign; signbit
  // does.
  EXPECT_EQ(std::signbit(*f.quantity), std::signbit(*d.quantity));
  EXPECT_EQ(std::signbit(*f.cost), std::signbit(*d.cost));
  // The id is compared as decoded, so both halves must make the same thing of "-0.0".
  EXPECT_EQ(f.positionKey->instrumentId, d.positionKey->instrumentId);
}

// Texts the on-demand half must not decode on its own: malformed JSON, which only the DOM may
// judge, and valid texts whose result the DOM defines (errors, Unknown, forms read by the DOM
// only). Whatever the DOM makes of them stands.
TEST(MessageOnDemand, LeavesEverythingElseToTheDom) {
  const std::string order = R"({"orderId":1})";
  const std::string cases[] = {
      // Malformed.
      push_text("ORDERS", "[" + order + ",]"),
      push_text("ORDERS", "[" + order + " " + order + "]"),
      push_text("ORDERS", R"([{"orderId":1,}])"),
      push_text("ORDERS", R"([{"orderId" 1}])"),
      push_text("ORDERS", R"([{"orderId":1]])"),
      push_text("ORDERS", R"([{"orderId":01}])"),
      push_text("ORDERS", R"([{"orderId":1.}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":tru}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":nul}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":[1,2}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":"\q"}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":"\ud800"}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":1e400}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":123456789012345678901234567890}])"),
      push_text("QUOTE", R"([{"symbol":"A","date":18446744073709551615}])"),
      push_text("QUOTE", R"([{"symbol":"A","date":9223372036854775807}])"),
      push_text("QUOTE", R"([{"symbol":"A","bid":1.92233720368547758085}])"),
      R"({"type":"ACCOUNT_METRICS","accountId":1.92233720368547758085,"body":{"allMetrics":{}}})",
      push_text("ORDERS", "[]") + " x",
      push_text("ORDERS", "[]") + "{}",
      std::string(R"({"type":"ORDERS","body":[{"orderId":"a)") + '\x01' + R"("}]})",
      R"({"type":"ORDERS","body":[)",
      // Valid JSON, but an error or Unknown by the DOM's rules.
      push_text("ORDERS", R"([{"orderId":1,"orderId":2}])"),
      push_text("ORDERS", R"([{"orderId":1,"x":1,"x":2}])"),
      push_text("ORDERS", R"([{"version":1.5}])"),
      push_text("ORDERS", R"([{"version":"1"}])"),
      push_text("ORDERS", R"([{"instruments":{"AAPL":1}}])"),
      push_text("ORDERS", R"([[1,"OC"]])"),
      push_text("ORDERS", "{}"),
      push_text("ORDERS", "null"),
      push_text("ACCOUNT_METRICS", R"({"allMetrics":null})"),
      push_text("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"12.5"}})"),
      push_text("SHORT_LOCATE_QUOTE", R"({"symbol":"X"})"),
      push_text("ORDERS", R"([{"order\u0049d":1}])"),
      R"({"type":"ORDERS","type":"ORDERS","body":[]})",
      R"({"type":"ORDERS","body":[],"body":[]})",
      R"({"type":"ORDERS","accountId":[1],"body":[]})",
      R"({"type":null,"body":[]})",
      R"(["ORDERS",1,[]])",
      R"({"type":"ORDERS","x":)" + std::string(40, '[') + std::string(40, ']') + "}",
      // Types the DOM decodes alone.
      push_text("ACCOUNTS", R"({"availableAccounts":[]})"),
      push_text("INSTRUMENTS", "[]"),
      push_text("HEARTBEAT", "{}"),
  };
  ::testing::internal::CaptureStderr();
  // Only the absence of a result is checked, not what the DOM then makes of the text.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(message_from_text_on_demand(text));
    // Splitting must not let a bad text through: a fault in a later element, or after the list,
    // has to void the elements already read.
    EXPECT_FALSE(message_from_text_on_demand(text, 0)) << "split into elements";
  }
  ::testing::internal::GetCapturedStderr();
}

TEST(MessageOnDemand, SegmentInsideAFrameReadsOnlyItsOwnBytes) {
  // The bytes after the text would make it another message: they must not be read.
  const std::string frame =
      push_text("QUOTE", R"([{"symbol":"A","bid":1}])") + "|" + std::string(80, ' ');
  // n is the length of the message alone. The rest of the frame, one "|" and 80 spaces, is passed
  // as the 81 bytes that follow the view.
  const std::size_t n = push_text("QUOTE", R"([{"symbol":"A","bid":1}])").size();
  auto m = message_from_text(std::string_view(frame.data(), n), frame.size() - n, nullptr);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<msg::Quotes>(*m).quotes.size(), 1u);
  // The view now stops one byte early, so the closing brace is the first byte after it and the
  // count grows to 82. A parser that read past the view would find the brace and succeed; the
  // result must be empty.
  auto cut =
      message_from_text(std::string_view(frame.data(), n - 1), frame.size() - n + 1, nullptr);
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace larkdesk::dxtrade
