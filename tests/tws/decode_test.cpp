// Decoders of the messages TWS sends: reference frames, version gates, hostile fields, and a
// truncation sweep over every decoder.
#include "tws/decode.hpp"

#include <gtest/gtest.h>

#include "tws/pipe_text.hpp"

namespace larkdesk::tws {
namespace {

using test::pipes;
using test::views;

// The reference's openOrder at 176: LMT BUY 100 AAPL @ 150.25, Submitted, with the
// delta-neutral group real TWS sends (deltaNeutralOrderType "None").
const char* kOpenOrder176 =
    "5|12|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25|0.0|DAY||DU1234567||0||7|"
    "1376327563|0|0|0||1376327563.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|"
    "0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|Submitted|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "||0|0|0|None|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0|||||1|0|0|0|||0||||||";

// Fields are counted from 0 with the message id as field 0, which is how the decoder's errors
// number them. Here the secIdList count is field 30, its single tag and value are fields 31 and
// 32, and aggGroup follows at 33, so a miscounted list would shift everything after it.
const char* kContractData =
    "10|5|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||ACTIVETIM,AD,ALERT|SMART,AMEX,NYSE|1|0|"
    "APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
    "20250415:0400-20250415:2000;20250416:CLOSED|20250415:0930-20250415:1600|||1|ISIN|US0378331005|"
    "1|||26,26||COMMON|0.0001|0.0001|100|";

// There is no version field in this frame: the request id -1 comes straight after the message id
// 11, then the order id 5. The four empty fields before the last one have to stay, because the
// decoder finds last_liquidity (2) by position.
const char* kExecDetails =
    "11|-1|5|265598|AAPL|STK||0.0|||IEX|USD|AAPL|NMS|0000e0d5.67fe667b.01.01|20250415  19:38:31|"
    "DU1234567|IEX|BOT|100|201.94|600745656|100|0|100|201.94|||||2|";

// Decodes one pipe-written message and unwraps the expected alternative. It returns a value, so it
// cannot use the ASSERT macros, which need a void function. It records failures and hands back a
// default T instead, so the caller's checks still run and T must be default constructible.
template <typename T>
T decode_as(std::string_view wire, int version = 176) {
  // The fields made by pipes are a temporary that is gone after this statement, while callers read
  // the message later. A decoded message therefore must not refer back to the fields it came from.
  auto m = decode_message(views(pipes(wire)), version);
  EXPECT_TRUE(m) << (m ? "" : m.error().text());
  // The order matters: m may be dereferenced only once it is known to hold a message. A decode
  // error is thus reported twice, by the expectation above and by the failure below.
  if (!m || !std::holds_alternative<T>(*m)) {
    ADD_FAILURE() << "wrong message kind for " << wire;
    return T{};
  }
  return std::get<T>(*m);
}

// The openOrder example at another version: 170..176 share the layout; below 170 the last five
// fields are not sent.
std::string open_order_at(int version) {
  // pipes works in both directions, text to fields here and fields to text at the return. Below
  // 170 the 136 fields become 131, so the last one left is field 130.
  Fields f = pipes(kOpenOrder176);
  if (version < 170) f.resize(f.size() - 5);
  return pipes(f);
}

// Versions 176 and 170 get the full frame, 169 and 164 the one without its last five fields. All
// four must give the same values, so both sides of the gate at 170 are covered.
TEST(TwsDecode, OpenOrderOfRealTwsWithTheDeltaNeutralGroup) {
  EXPECT_EQ(pipes(kOpenOrder176).size(), 136u);  // the id and 135 fields
  for (int version : {176, 170, 169, 164}) {
    SCOPED_TRACE(version);
    auto oo = decode_as<OpenOrder>(open_order_at(version), version);
    EXPECT_EQ(oo.order_id, 12);
    EXPECT_EQ(oo.contract.con_id, 265598);
    EXPECT_EQ(oo.contract.symbol, "AAPL");
    EXPECT_EQ(oo.contract.sec_type, "STK");
    EXPECT_EQ(oo.contract.right, "?");
    EXPECT_EQ(oo.contract.exchange, "SMART");
    EXPECT_EQ(oo.contract.trading_class, "NMS");
    EXPECT_EQ(oo.order.action, "BUY");
    EXPECT_EQ(oo.order.total_quantity, 100);
    EXPECT_EQ(oo.order.order_type, "LMT");
    EXPECT_EQ(oo.order.lmt_price, 150.25);
    EXPECT_EQ(oo.order.aux_price, 0.0);
    EXPECT_EQ(oo.order.tif, "DAY");
    EXPECT_EQ(oo.order.account, "DU1234567");
    EXPECT_EQ(oo.order.client_id, 7);
    EXPECT_EQ(oo.order.perm_id, 1376327563);
    EXPECT_EQ(oo.order_state.status, "Submitted");
    // The frame carries the largest double here, which TWS uses to say that a number is not set.
    // Commission turns it into nullopt, while the margin figures are kept as the text that was
    // sent, as the next check shows.
    EXPECT_EQ(oo.order_state.commission, std::nullopt);
    EXPECT_EQ(oo.order_state.init_margin_before, "1.7976931348623157E308");
  }
}

TEST(TwsDecode, OpenOrderLayoutsDifferAcrossTheGateAt170) {
  // The 176 frame read as 169 has five fields too many at the end: harmless; the 169 frame
  // read as 176 lacks them: an error naming the first missing field.
  EXPECT_TRUE(decode_message(views(pipes(kOpenOrder176)), 169));
  // The shortened frame has 131 fields, 0 to 130, so the first one the 176 layout misses is 131,
  // the number the error must give.
  auto short_frame = decode_message(views(pipes(open_order_at(169))), 176);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(
      short_frame.error().text(),
      "bad openOrder message from TWS: it ends before field 131 (minTradeQty..midOffsetAtHalf)");
}

TEST(TwsDecode, OpenOrderWithoutTheDeltaNeutralGroupAndWithConditions) {
  Fields f = pipes(kOpenOrder176);
  // Field 62 is deltaNeutralOrderType; without it the 8 group fields are absent.
  f[62] = "";
  // Removes fields 64 to 71, eight in all. Field 63 stays, because it is sent whether or not the
  // group is. Erasing one field more or less would misalign the rest, and the status check below
  // would catch it.
  f.erase(f.begin() + 64, f.begin() + 72);
  auto plain = decode_message(views(f), 176);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(std::get<OpenOrder>(*plain).order_state.status, "Submitted");

  // Conditions: one price condition (type 1: 5 fields) and the two flags after the list.
  Fields g = pipes(kOpenOrder176);
  // Zero doubles as "not found": field 0 is the message id "5", so the assertion after the loop
  // fails if no "None" turned up, instead of the test editing the wrong field.
  std::size_t count_at = 0;
  // The search starts at 100 because deltaNeutralOrderType, field 62, is also "None" and would be
  // found first.
  for (std::size_t i = 100; i < g.size(); ++i)
    if (g[i] == "None") {  // adjustedOrderType follows the conditions count
      count_at = i - 1;
      break;
    }
  ASSERT_EQ(g[count_at], "0");
  g[count_at] = "1";
  // These nine values are the condition type, the conjunction "a", the five fields of the price
  // condition and the two flags. The flags are present only when the count is above zero, so they
  // have to be inserted together with the condition.
  Fields cond = {"1", "a", "1", "150.5", "265598", "SMART", "0", "0", "0"};
  // Inserting right behind the count leaves count_at valid, since it is an index and not an
  // iterator. The condition type is then at count_at + 1, which the last part of this test relies
  // on.
  g.insert(g.begin() + static_cast<long>(count_at) + 1, cond.begin(), cond.end());
  auto with_condition = decode_message(views(g), 176);
  ASSERT_TRUE(with_condition) << with_condition.error().text();
  EXPECT_EQ(std::get<OpenOrder>(*with_condition).order.total_quantity, 100);

  g[count_at + 1] = "9";  // an unknown condition type cannot be skipped
  auto unknown = decode_message(views(g), 176);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(),
            "bad openOrder message from TWS: unknown order condition type 9");
}

TEST(TwsDecode, OrderStatusExecutionCommission) {
  auto st = decode_as<OrderStatus>("3|5|Filled|100|0|201.94|600745656|0|201.94|100||0|");
  EXPECT_EQ(st.order_id, 5);
  EXPECT_EQ(st.status, "Filled");
  EXPECT_EQ(st.filled, 100);
  EXPECT_EQ(st.remaining, 0);
  EXPECT_EQ(st.avg_fill_price, 201.94);
  EXPECT_EQ(st.perm_id, 600745656);
  // Client id is field 9, after the parent id and the last fill price. The sample's 100 is also
  // the filled quantity in field 3.
  EXPECT_EQ(st.client_id, 100);

  auto ex = decode_as<Execution>(kExecDetails);
  EXPECT_EQ(ex.req_id, -1);
  EXPECT_EQ(ex.order_id, 5);
  EXPECT_EQ(ex.contract.symbol, "AAPL");
  EXPECT_EQ(ex.exec_id, "0000e0d5.67fe667b.01.01");
  // The two spaces between date and time are in the frame and must survive: the time is passed on
  // as text, not parsed.
  EXPECT_EQ(ex.time, "20250415  19:38:31");
  EXPECT_EQ(ex.account, "DU1234567");
  EXPECT_EQ(ex.side, "BOT");
  EXPECT_EQ(ex.shares, 100);
  EXPECT_EQ(ex.price, 201.94);
  EXPECT_EQ(ex.cum_qty, 100);
  EXPECT_EQ(ex.last_liquidity, 2);

  // The unset value is written once with "E" and once with "e+". Both spellings must end as
  // nullopt.
  auto cr = decode_as<CommissionReport>(
      "59|1|0001f4e5.58bbad52.01.01|2.25|USD|1.7976931348623157E308|1.7976931348623157e+308||");
  EXPECT_EQ(cr.exec_id, "0001f4e5.58bbad52.01.01");
  EXPECT_EQ(cr.commission, 2.25);
  EXPECT_EQ(cr.currency, "USD");
  EXPECT_EQ(cr.realized_pnl, std::nullopt);
  EXPECT_EQ(cr.yield, std::nullopt);
}

TEST(TwsDecode, AccountMessages) {
  auto ids = decode_as<NextValidId>("9|1|5|");
  EXPECT_EQ(ids.order_id, 5);
  auto accts = decode_as<ManagedAccounts>("15|1|DU1234567,,U7654321,|");
  // Splitting "DU1234567,,U7654321," at the commas gives four pieces, two of them empty. The empty
  // ones are dropped, so a trailing comma does not create a nameless account.
  EXPECT_EQ(accts.accounts, (std::vector<std::string>{"DU1234567", "U7654321"}));
  EXPECT_TRUE(decode_as<ManagedAccounts>("15|1||").accounts.empty());

  auto row = decode_as<AccountSummaryMsg>("63|1|9|DU1234567|NetLiquidation|100000.00|USD|");
  EXPECT_EQ(row.req_id, 9);
  EXPECT_EQ(row.row, (AccountSummaryRow{"DU1234567", "NetLiquidation", "100000.00", "USD"}));
  EXPECT_EQ(decode_as<AccountSummaryEnd>("64|1|9|").req_id, 9);

  auto pos = decode_as<PositionRow>(
      "61|3|DU1234567|76792991|TSLA|STK||0.0|||NASDAQ|USD|TSLA|NMS|-500|196.77|");
  EXPECT_EQ(pos.account, "DU1234567");
  EXPECT_EQ(pos.contract.con_id, 76792991);
  EXPECT_EQ(pos.contract.symbol, "TSLA");
  EXPECT_EQ(pos.contract.exchange, "NASDAQ");
  EXPECT_EQ(pos.contract.trading_class, "NMS");
  // The sign is kept: a short position arrives as a negative quantity.
  EXPECT_EQ(pos.position, -500);
  EXPECT_EQ(pos.avg_cost, 196.77);
  // Older position versions lack tradingClass (1) and avgCost (1, 2).
  auto v2 = decode_as<PositionRow>("61|2|DU1|1|X|STK||0|||NYSE|USD|X|X|10|");
  EXPECT_EQ(v2.position, 10);
  // A version 2 row ends at the position, so avg_cost keeps 0. That zero means "not sent", not a
  // cost of nothing.
  EXPECT_EQ(v2.avg_cost, 0);

  auto pnl = decode_as<PnlMsg>("94|3|125.5|-40.25|1.7976931348623157E308|");
  EXPECT_EQ(pnl.req_id, 3);
  // Each of the three figures is optional by itself: only the last one carries the unset value,
  // and the other two remain.
  EXPECT_EQ(pnl.pnl, (Pnl{125.5, -40.25, std::nullopt}));
}

TEST(TwsDecode, ErrorMessagesByVersion) {
  auto notice = decode_as<TwsMessage>("4|2|-1|2104|Market data farm connection is OK:usfarm||");
  EXPECT_EQ(notice.id, -1);
  EXPECT_EQ(notice.code, 2104);
  EXPECT_TRUE(notice.is_notice());
  auto reject =
      decode_as<TwsMessage>("4|2|41|201|Order rejected - reason:caf\\u00e9|{\"a\":1}|", 176);
  EXPECT_EQ(reject.id, 41);
  EXPECT_EQ(reject.text, "Order rejected - reason:caf\xC3\xA9");
  EXPECT_EQ(reject.advanced_order_reject_json, "{\"a\":1}");
  EXPECT_FALSE(reject.is_notice());
  // Below 166 there is no advancedOrderRejectJson.
  auto old = decode_as<TwsMessage>("4|2|5|200|No security definition has been found|", 165);
  EXPECT_EQ(old.code, 200);
  // The same five fields that decode at 165 must fail at 166, where a sixth is required. Even an
  // empty reject field has to be sent, as in the notice at the top of this test.
  EXPECT_FALSE(
      decode_message(views(pipes("4|2|5|200|No security definition has been found|")), 166));
}

TEST(TwsDecode, NoticeCodes) {
  // 2100 and 2199 are in and 2200 below is out, which fixes the upper end of the 21xx block. 399
  // and 404 count as notices although 326 and the 200s do not.
  for (int code : {399, 404, 1100, 1101, 1102, 2100, 2104, 2106, 2107, 2158, 2199})
    EXPECT_TRUE(is_notice_code(code)) << code;
  for (int code : {100, 103, 135, 200, 201, 202, 326, 1300, 2200, 10148})
    EXPECT_FALSE(is_notice_code(code)) << code;
}

TEST(TwsDecode, SymbolSamplesByVersion) {
  // Each entry has five contract fields, a count, that many derivative types and, at 176, two
  // closing text fields. The first entry takes fields 3 to 12 and the second starts at 13, so a
  // wrong step over the types or closing fields would spoil the second contract.
  auto at176 = decode_as<SymbolSamples>(
      "79|4|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||9999|AAPB|STK|NASDAQ||0|||", 176);
  EXPECT_EQ(at176.req_id, 4);
  ASSERT_EQ(at176.descriptions.size(), 2u);
  const auto& a = at176.descriptions[0];
  EXPECT_EQ(a.contract.con_id, 265598);
  EXPECT_EQ(a.contract.symbol, "AAPL");
  EXPECT_EQ(a.contract.primary_exchange, "NASDAQ");
  // No exchange is sent in this message. The decoder fills in SMART and keeps the NASDAQ of the
  // frame as the primary exchange.
  EXPECT_EQ(a.contract.exchange, "SMART");
  EXPECT_EQ(a.contract.description, "APPLE INC");
  EXPECT_EQ(a.derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(at176.descriptions[1].contract.currency, "USD");  // the sample had none
  EXPECT_EQ(at176.descriptions[1].contract.description, "");

  // At 175 an entry ends with its derivative types, so the description stays empty. Reading the
  // two closing fields here would run past the end of the message.
  auto at175 = decode_as<SymbolSamples>("79|4|1|265598|AAPL|STK|NASDAQ|USD|1|OPT|", 175);
  ASSERT_EQ(at175.descriptions.size(), 1u);
  EXPECT_EQ(at175.descriptions[0].contract.description, "");
  EXPECT_EQ(at175.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT"}));
}

TEST(TwsDecode, ContractData) {
  auto m = decode_as<ContractDataMsg>(kContractData);
  EXPECT_EQ(m.req_id, 5);
  const ContractDetails& d = m.details;
  EXPECT_EQ(d.contract.symbol, "AAPL");
  EXPECT_EQ(d.contract.con_id, 265598);
  EXPECT_EQ(d.contract.exchange, "SMART");
  EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(d.contract.multiplier, "");
  EXPECT_EQ(d.min_tick, 0.01);
  EXPECT_EQ(d.long_name, "APPLE INC");
  EXPECT_EQ(d.time_zone_id, "US/Eastern");
  EXPECT_EQ(d.trading_hours, "20250415:0400-20250415:2000;20250416:CLOSED");
  EXPECT_EQ(d.sec_id_list,
            (std::vector<std::pair<std::string, std::string>>{{"ISIN", "US0378331005"}}));
  // aggGroup comes directly after the secId pairs, so this value is right only if the list
  // consumed exactly one tag and one value.
  EXPECT_EQ(d.agg_group, 1);
  EXPECT_EQ(d.market_rule_ids, "26,26");
  EXPECT_EQ(d.stock_type, "COMMON");
  EXPECT_EQ(d.min_size, 0.0001);
  EXPECT_EQ(d.suggested_size_increment, 100);
  EXPECT_EQ(decode_as<ContractDataEnd>("52|1|5|").req_id, 5);
}

TEST(TwsDecode, HostileMessagesFailWithTheirReason) {
  struct Case {
    const char* name;
    const char* wire;
    const char* error;
  };
  // The texts are compared in full, so rewording an error in the decoder means changing it here
  // too. The count cases announce more entries than there are fields left, or a negative number,
  // and must be refused with the announced number in the error.
  const Case cases[] = {
      {"id not a number", "x9|1|5|", "TWS sent a message whose id is not a number: \"x9\""},
      {"empty id", "|1|", "TWS sent a message whose id is not a number: \"\""},
      {"order id not a number", "3|five|Filled|100|0|1|1|0|1|1||0|",
       "bad orderStatus message from TWS: field 1 (orderId) is not a number: \"five\""},
      {"quantity not a number", "3|5|Filled|lots|0|1|1|0|1|1||0|",
       "bad orderStatus message from TWS: field 3 (filled) is not a number: \"lots\""},
      {"huge sample count", "79|4|1000000000|1|A|STK|X|USD|0|||",
       "bad symbolSamples message from TWS: field 2 (count) announces 1000000000 entries, more "
       "than the message holds"},
      {"negative sample count", "79|4|-1|",
       "bad symbolSamples message from TWS: field 2 (count) announces -1 entries, more than the "
       "message holds"},
      {"huge secId count",
       "10|5|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||||1|0|A|N||||||||||2000000000|",
       "bad contractData message from TWS: field 30 (secIdList count) announces 2000000000 "
       "entries, more than the message holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode_message(views(pipes(c.wire)), 176);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), c.error);
  }
  // An unfamiliar but numeric id is not an error. It comes back as Unhandled with the id kept, so
  // a message type the client does not know does not count as a broken stream.
  auto unknown = decode_message(views(pipes("999|1|2|")), 176);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(std::get<Unhandled>(*unknown).id, 999);
}

TEST(TwsDecode, ServerHello) {
  auto ok = decode_server_hello(views(pipes("176|20250415 19:38:30 EST|")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->server_version, 176);
  EXPECT_EQ(ok->connection_time, "20250415 19:38:30 EST");
  EXPECT_FALSE(decode_server_hello(views(pipes("abc|time|"))));
  EXPECT_FALSE(decode_server_hello(views(pipes("176|"))));
  // An ordinary managed accounts message also begins with a number, 15, but must not be taken for
  // a hello.
  EXPECT_FALSE(decode_server_hello(views(pipes("15|1|DU1|"))));
  // A version of -1 is the server's redirect to another host. It must be an error that says so,
  // not a hello with a negative version.
  auto redirect = decode_server_hello(views(pipes("-1|10.0.0.1:4001|")));
  ASSERT_FALSE(redirect);
  EXPECT_NE(redirect.error().text().find("redirected"), std::string::npos);
}

// Every message the client decodes, complete, at 176.
const char* kSweep[] = {
    kOpenOrder176,
    kContractData,
    kExecDetails,
    "3|5|PreSubmitted|0|100|0|600745656|0|0|100||0|",
    "59|1|0001f4e5.58bbad52.01.01|2.25|USD|0.0|0.0||",
    "61|3|DU1234567|76792991|TSLA|STK||0.0|||NASDAQ|USD|TSLA|NMS|500|196.77|",
    "62|1|",
    "63|1|9|DU1234567|NetLiquidation|100000.00|USD|",
    "64|1|9|",
    "79|4|1|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||",
    "52|1|5|",
    "53|1|",
    "94|3|125.5|-40.25|0.0|",
    "4|2|-1|2104|Market data farm connection is OK:usfarm||",
    "9|1|5|",
    "15|1|DU1234567|",
    "49|1|1744745911|",
    "55|1|3|",
};

// Every frame in the list must be minimal as well as complete. A surplus field at the end would
// let the prefix one field shorter decode, and the sweep would fail. Even "62|1|" must be refused
// without its version field.
TEST(TwsDecode, TruncationSweepEveryShorterMessageFailsCleanly) {
  for (const char* wire : kSweep) {
    SCOPED_TRACE(wire);
    Fields full = pipes(wire);
    ASSERT_TRUE(decode_message(views(full), 176))
        << decode_message(views(full), 176).error().text();
    for (std::size_t n = 0; n < full.size(); ++n) {
      // The cut refers to the strings in full, so full has to outlive it. n stops one short of the
      // size, as the whole frame was checked above.
      FieldViews cut(full.begin(), full.begin() + static_cast<long>(n));
      auto m = decode_message(cut, 176);
      EXPECT_FALSE(m) << "decoded with only " << n << " fields";
    }
  }
}

TEST(TwsDecode, ByteSweepEveryPrefixOfAFrameSplitsAndDecodesOrFails) {
  for (const char* wire : kSweep) {
    SCOPED_TRACE(wire);
    std::string payload = wire;
    // Turns the readable pipes into the NUL terminators of the wire, so the splitter runs on real
    // payload bytes. A frame in the list therefore cannot contain a pipe as text.
    for (char& c : payload)
      if (c == '|') c = '\0';
    for (std::size_t n = 0; n <= payload.size(); ++n) {
      // Taking the prefix through a string_view avoids a temporary string. The fields are used
      // after this statement and may point into payload, which lives for the whole loop.
      auto fields = split_fields(std::string_view(payload).substr(0, n));
      if (!fields) continue;
      auto m = decode_message(*fields, 176);  // must not crash; either outcome is fine
      if (!m) {
        EXPECT_FALSE(m.error().text().empty());
      }
    }
  }
}

TEST(TwsDecode, GarbageInAnyFieldDecodesOrNamesThatField) {
  for (const char* wire : kSweep) {
    SCOPED_TRACE(wire);
    Fields full = pipes(wire);
    // Starts at 1 because a bad message id gives an error of another form, without a field number.
    for (std::size_t i = 1; i < full.size(); ++i) {
      Fields bad = full;
      bad[i] = "x!";
      auto m = decode_message(views(bad), 176);
      // Text fields accept "x!" like any other string, so a successful decode is a valid outcome.
      // Only failures have to name their field.
      if (m) continue;
      // A field that opens a conditional group of openOrder shifts the fields after it, so the
      // failure may surface further on; everywhere else it names the bad field.
      const std::string& text = m.error().text();
      // rfind with position 0 can match only at the start, so this tests for a prefix. For
      // openOrder nothing beyond the message kind is required.
      if (full[0] == "5")
        EXPECT_EQ(text.rfind("bad openOrder message from TWS: ", 0), 0u) << text;
      else
        EXPECT_NE(text.find("field " + std::to_string(i)), std::string::npos) << i << ": " << text;
    }
  }
}

}  // namespace
}  // namespace larkdesk::tws
