/*
 * Pins the JSON form of an order as exact text and as parsed values. The same sample order goes
 * through to_json for its keys, order_json for the indented text of one order and render_json for
 * a list, so the three must stay in step.
 */
#include "order_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/sample_order.hpp"

// Records are written with designated initializers that leave absent fields out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace larkdesk::cli {
namespace {

TEST(OrderJson, ReencodesTwentyFourKeysInOrder) {
  // dump() without an indent gives the compact form, so key order, number format and nulls are all
  // compared at once.
  EXPECT_EQ(to_json(test::sample_order()).dump(),
            R"({"account":"ACC-1","orderId":"123456789","orderCode":"OC-9","version":3,)"
            R"("clientOrderId":"c-1","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
            R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY",)"
            R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPENING",)"
            R"("price":150.0,"legRatio":1.0,"quantity":null,"filledQuantity":0.0,)"
            R"("remainingQuantity":100.0,"averagePrice":null}],)"
            R"("issueTime":"2023-11-14T22:13:20Z","transactionTime":"2023-11-14T22:13:21Z",)"
            R"("orderChainId":"chain-7","quantity":100.0,"limitPrice":150.25,)"
            R"("averagePrice":null,"filledQuantity":0.0,"remainingQuantity":100.0,)"
            R"("rejectReason":null,"timeInForce":"DAY"})");
}

TEST(OrderJson, EncodesAbsentAndNonFiniteAsNull) {
  Order o;
  o.quantity = std::nan("");
  o.limitPrice = std::numeric_limits<double>::infinity();
  o.averagePrice = -std::numeric_limits<double>::infinity();
  // An engaged but empty list must come out as [], while a list that was never set comes out as
  // null like the other absent fields.
  o.legs = std::vector<OrderLeg>{};
  nlohmann::ordered_json j = to_json(o);
  // The count is asserted first because the loop below can only check keys that are there.
  ASSERT_EQ(j.size(), 24u);
  for (const auto& [key, value] : j.items()) {
    SCOPED_TRACE(key);
    if (key == "legs")
      EXPECT_EQ(value, nlohmann::ordered_json::array());
    else
      EXPECT_TRUE(value.is_null());
  }
}

TEST(RenderJson, PrettyArrayWithNewline) {
  std::string text = render_json({test::sample_order(), Order{}});
  auto parsed = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], to_json(test::sample_order()));
  EXPECT_EQ(parsed[1], to_json(Order{}));
  EXPECT_EQ(
      text,
      nlohmann::ordered_json::array({to_json(test::sample_order()), to_json(Order{})}).dump(2) +
          "\n");
  EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
  // order_json ends without the newline that render_json adds.
  EXPECT_EQ(order_json(test::sample_order()), to_json(test::sample_order()).dump(2));
}

}  // namespace
}  // namespace larkdesk::cli
