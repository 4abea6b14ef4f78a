// The requests the client sends, field by field against the protocol reference.
#include "tws/encode.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tws/pipe_text.hpp"

namespace larkdesk::tws {
namespace {

using test::pipes;

// The reference's placeOrder for LMT BUY 100 AAPL @ 150.25, DAY, order id 7, at server version 176.
const char* kLimitOrder176 =
    "3|7|0|AAPL|STK||0.0|||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU123||0||1|0|0|0|0|0|0|0||0||||"
    "||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0||||"
    "0|||";

// The values match the expected string kLimitOrder176 field by field, including the account DU123.
// Tests copy this order and change only the fields they are about, so a changed value here breaks
// each comparison with that string.
Order limit_order() {
  Order o;
  o.action = "BUY";
  o.total_quantity = 100;
  o.order_type = "LMT";
  o.lmt_price = 150.25;
  o.tif = "DAY";
  o.account = "DU123";
  return o;
}

TEST(TwsEncode, SimpleRequests) {
  struct Case {
    const char* name;
    Result<Fields> fields;
    const char* wire;
  };
  // The expected text ends every field with a '|', so a trailing empty field shows as a doubled
  // bar. For cancelOrder, "4|1|7||" at version 176 is four fields, while "4|1|7|" at 168 is three.
  const Case cases[] = {
      {"startApi", encode_start_api(7), "71|2|7||"},
      {"reqIds", encode_req_ids(), "8|1|1|"},
      {"reqManagedAccts", encode_req_managed_accts(), "17|1|"},
      {"reqAccountSummary", encode_req_account_summary(9, "All", "NetLiquidation,BuyingPower"),
       "62|1|9|All|NetLiquidation,BuyingPower|"},
      {"cancelAccountSummary", encode_cancel_account_summary(9), "63|1|9|"},
      {"reqPositions", encode_req_positions(), "61|1|"},
      {"cancelPositions", encode_cancel_positions(), "64|1|"},
      {"reqAllOpenOrders", encode_req_all_open_orders(), "16|1|"},
      {"reqPnL", encode_req_pnl(3, "DU1234567", ""), "92|3|DU1234567||"},
      {"cancelPnL", encode_cancel_pnl(3), "93|3|"},
      {"reqMatchingSymbols", encode_req_matching_symbols(4, "AAP"), "81|4|AAP|"},
      {"reqExecutions, no filter", encode_req_executions(6, {}), "7|3|6|0|||||||"},
      {"reqExecutions",
       encode_req_executions(6, {0, "DU1234567", "20250415-04:00:00", "", "", "", ""}),
       "7|3|6|0|DU1234567|20250415-04:00:00|||||"},
      {"cancelOrder 176", encode_cancel_order(7, "", 176), "4|1|7||"},
      {"cancelOrder 168", encode_cancel_order(7, "", 168), "4|1|7|"},
      {"reqContractDetails 176", encode_req_contract_details(5, stock_contract("AAPL"), 176),
       "9|8|5|0|AAPL|STK||0.0|||SMART||USD|||0||||"},
      {"reqContractDetails 175", encode_req_contract_details(5, stock_contract("AAPL"), 175),
       "9|8|5|0|AAPL|STK||0.0|||SMART||USD|||0|||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused request has no fields to read, so the test stops here with the error text. A wrong
    // field below is only recorded, and the remaining cases still run.
    ASSERT_TRUE(c.fields) << c.fields.error().text();
    EXPECT_EQ(pipes(*c.fields), c.wire);
  }
}

TEST(TwsEncode, PlaceOrderMatchesTheReferenceLayout) {
  auto f = encode_place_order(7, stock_contract("AAPL"), limit_order(), 176);
  ASSERT_TRUE(f) << f.error().text();
  // The bare count is checked first, because one lost empty field is hard to spot in a long run of
  // bars.
  EXPECT_EQ(f->size(), 115u);
  EXPECT_EQ(pipes(*f), kLimitOrder176);

  // A market order differs only in the order type and the empty limit price.
  Order mkt = limit_order();
  mkt.order_type = "MKT";
  mkt.lmt_price.reset();
  auto m = encode_place_order(7, stock_contract("AAPL"), mkt, 176);
  ASSERT_TRUE(m);
  // The expected message is the limit order's with two fields replaced, so a shift in any other
  // field also fails. Counting from 0, field 18 is the order type and field 19 the limit price,
  // which stays in place as an empty field.
  Fields expected = test::pipes(kLimitOrder176);
  expected[18] = "MKT";
  expected[19] = "";
  EXPECT_EQ(*m, expected);
}

TEST(TwsEncode, PlaceOrderFollowsTheServerVersion) {
  // The fields that depend on the version stand at the end, so an older server's message is a
  // prefix of the one for 176. The versions lie on both sides of each step: 169 gives 115 fields,
  // 168 gives 114 and 165 gives 113.
  Fields at176 = test::pipes(kLimitOrder176);
  struct Case {
    int version;
    std::size_t size;
  };
  // manualOrderTime from 169, advancedErrorOverride from 166.
  for (Case c : {Case{176, 115}, Case{169, 115}, Case{168, 114}, Case{166, 114}, Case{165, 113},
                 Case{164, 113}}) {
    SCOPED_TRACE(c.version);
    auto f = encode_place_order(7, stock_contract("AAPL"), limit_order(), c.version);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), c.size);
    EXPECT_EQ(*f, Fields(at176.begin(), at176.begin() + static_cast<long>(c.size)));
  }
}

TEST(TwsEncode, PlaceOrderWritesQuantitiesAndPricesPlainly) {
  Order o = limit_order();
  o.total_quantity = 0.5;
  // A price of 1e-4 must be written as "0.0001", without an exponent, and the quantity 0.5 keeps
  // its fraction.
  o.lmt_price = 1e-4;
  o.tif = "GTC";
  o.action = "SELL";
  auto f = encode_place_order(12, stock_contract("BRK B"), o, 176);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[1], "12");
  EXPECT_EQ((*f)[3], "BRK B");
  EXPECT_EQ((*f)[16], "SELL");
  EXPECT_EQ((*f)[17], "0.5");
  EXPECT_EQ((*f)[19], "0.0001");
  EXPECT_EQ((*f)[21], "GTC");
}

TEST(TwsEncode, RequestsRefuseWhatTwsCannotTake) {
  Order nan_price = limit_order();
  nan_price.lmt_price = std::numeric_limits<double>::quiet_NaN();
  Order inf_qty = limit_order();
  inf_qty.total_quantity = std::numeric_limits<double>::infinity();
  // Each call is valid except for one argument, so a refusal can only come from that argument.
  EXPECT_FALSE(encode_place_order(1, stock_contract("AAPL"), nan_price, 176));
  EXPECT_FALSE(encode_place_order(1, stock_contract("AAPL"), inf_qty, 176));
  EXPECT_FALSE(encode_place_order(1, stock_contract("A\xC3\x84"), limit_order(), 176));
  // The explicit length 4 keeps the zero byte inside the string. Built from the literal alone, it
  // would end at "AA" and be an ordinary request. On the wire a zero byte ends a field, so this
  // one would split the pattern in two.
  EXPECT_FALSE(encode_req_matching_symbols(1, std::string("AA\0P", 4)));
  EXPECT_FALSE(encode_req_pnl(1, "DU1\n", ""));
  EXPECT_FALSE(encode_req_executions(1, {0, "DU1\t\x01", "", "", "", "", ""}));
}

}  // namespace
}  // namespace larkdesk::tws
