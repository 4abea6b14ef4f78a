// The adapter's pure conversions: statuses, sides, times in force, order ids, accounts,
// summaries, positions, orders, symbol and contract records, connect hints.

#include "ibkr/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace larkdesk;
using namespace larkdesk::ibkr;

// Statuses match by exact spelling, case included. A status without a mapping is no error: it
// comes back in upper case, so "PendingCancel" gives "PENDINGCANCEL" and lower-case "submitted"
// gives "SUBMITTED" rather than "WORKING". An empty status stays empty.
TEST(IbkrTypes, NormalizesOrderStatusExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"PendingCancel", "PENDINGCANCEL"},
      {"pendingsubmit", "PENDINGSUBMIT"},
      {"submitted", "SUBMITTED"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_order_status(in), out);
  }
}

// Whether an account is paper is read from its code alone, by the upper-case prefix "DU". Id and
// account code both take the code unchanged, and fields the code cannot tell stay empty.
TEST(IbkrTypes, AccountFromCode) {
  Account paper = account_from_ibkr("DU1234567");
  EXPECT_EQ(paper.id, "DU1234567");
  EXPECT_EQ(paper.account_code, "DU1234567");
  EXPECT_EQ(paper.currency, "USD");
  EXPECT_EQ(paper.paper, true);
  EXPECT_FALSE(paper.cash_type);
  EXPECT_FALSE(paper.trade_asset_types);
  // A code that misses the prefix by case, or is too short to hold it, counts as live. That is the
  // cautious side, because connect refuses a live account unless allow_live is set.
  for (const char* live : {"U1234567", "du1234567", "D", ""}) {
    SCOPED_TRACE(live);
    EXPECT_EQ(account_from_ibkr(live).paper, false);
  }
}

// The whole text must be one decimal integer that fits an int, with at most one sign. Blanks, a
// lone sign, hex and a fraction all give no value instead of a partly read number.
TEST(IbkrTypes, OrderIdParsing) {
  // The values just inside and just outside both int limits show that overflow gives no value and
  // does not wrap. The minimum is written as a subtraction because 2147483648 alone does not fit
  // an int literal.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"4 2", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"4.0", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(parse_order_id(in), out);
  }
}

// Both conversions compare exactly and have a fallback instead of an error: a side other than
// "BUY" is sent as "SELL", so "buy" sells.
TEST(IbkrTypes, SideAndTimeInForceForPlacement) {
  const std::pair<const char*, const char*> sides[] = {
      {"BUY", "BUY"}, {"buy", "SELL"}, {"SELL", "SELL"}, {"SELL_SHORT", "SELL"}, {"", "SELL"}};
  for (const auto& [in, out] : sides) {
    SCOPED_TRACE(in);
    EXPECT_EQ(action_for_side(in), out);
  }
  // Only "GTC" and "IOC" go out as they are; the other inputs here become "DAY". "GTD" is among
  // them, although order_from_ibkr keeps it when reading an order back.
  const std::pair<const char*, const char*> tifs[] = {
      {"GTC", "GTC"}, {"IOC", "IOC"}, {"DAY", "DAY"}, {"GTD", "DAY"},
      {"OPG", "DAY"}, {"", "DAY"},    {"gtc", "DAY"}};
  for (const auto& [in, out] : tifs) {
    SCOPED_TRACE(in);
    EXPECT_EQ(tws_tif(in), out);
  }
}

// Builds an open order that varies only in the three mapped fields. The fixed values, id 101,
// account "DU1", quantity 100 and "PreSubmitted", are what the order tests below expect; a test
// that needs a limit price sets it itself.
tws::OpenOrder open_order(const char* action, const char* type, const char* tif) {
  tws::OpenOrder o;
  o.order_id = 101;
  o.contract.symbol = "AAPL";
  o.order.action = action;
  o.order.order_type = type;
  o.order.tif = tif;
  o.order.total_quantity = 100;
  o.order.account = "DU1";
  o.order_state.status = "PreSubmitted";
  return o;
}

// Reading an order back turns each action except exact "BUY" into "SELL", short sales included.
// Order types without a mapping, such as "TRAIL" and "MOC", pass through unchanged, while times in
// force without one, such as "OPG" and "FOK", fall back to "DAY".
TEST(IbkrTypes, OrderFromOpenOrderMapsSideTypeAndTif) {
  struct Case {
    const char *action, *type, *tif, *side, *mapped_type, *mapped_tif;
  };
  const Case cases[] = {
      {"BUY", "MKT", "DAY", "BUY", "MARKET", "DAY"},
      {"SELL", "LMT", "GTC", "SELL", "LIMIT", "GTC"},
      {"SSHORT", "STP", "IOC", "SELL", "STOP", "IOC"},
      {"SLONG", "STP LMT", "GTD", "SELL", "STOP_LIMIT", "GTD"},
      {"BUY", "TRAIL", "OPG", "BUY", "TRAIL", "DAY"},
      {"buy", "MOC", "FOK", "SELL", "MOC", "DAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.type + " " + c.tif);
    Order o = order_from_ibkr(open_order(c.action, c.type, c.tif), nullptr);
    EXPECT_EQ(o.side, c.side);
    EXPECT_EQ(o.type, c.mapped_type);
    EXPECT_EQ(o.tif, c.mapped_tif);
    // The time in force is stored in two fields, which must agree.
    EXPECT_EQ(o.timeInForce, c.mapped_tif);
  }
}

// An order is built from the open order plus an optional status message. The status message wins
// when present: "PreSubmitted" alone gives "PENDING", and the same order with a "Submitted"
// message gives "WORKING".
TEST(IbkrTypes, OrderFromOpenOrderAndStatus) {
  tws::OpenOrder open = open_order("BUY", "LMT", "DAY");
  open.order.lmt_price = 140.5;
  Order without = order_from_ibkr(open, nullptr);
  EXPECT_EQ(without.account, "DU1");
  EXPECT_EQ(without.orderId, "101");
  EXPECT_EQ(without.orderChainId, "101");
  EXPECT_EQ(without.instrument, "AAPL");
  EXPECT_EQ(without.status, "PENDING");
  EXPECT_EQ(without.quantity, 100);
  EXPECT_EQ(without.limitPrice, 140.5);
  // With no status message the fill is unknown, so these fields stay empty; a zero would claim
  // that nothing was filled.
  EXPECT_FALSE(without.filledQuantity);
  EXPECT_FALSE(without.remainingQuantity);
  EXPECT_FALSE(without.averagePrice);
  EXPECT_FALSE(without.legs);
  EXPECT_FALSE(without.orderCode);

  tws::OrderStatus unfilled;
  unfilled.order_id = 101;
  unfilled.status = "Submitted";
  unfilled.remaining = 100;
  Order working = order_from_ibkr(open, &unfilled);
  EXPECT_EQ(working.status, "WORKING");
  // Here zero is a reported amount, so it is kept, unlike the empty value above.
  EXPECT_EQ(working.filledQuantity, 0);
  EXPECT_EQ(working.remainingQuantity, 100);
  EXPECT_FALSE(working.averagePrice);  // an average price of 0 means nothing filled

  // Copying the unfilled status keeps the order id, so only what a fill changes is set again.
  tws::OrderStatus filled = unfilled;
  filled.status = "Filled";
  filled.filled = 100;
  filled.remaining = 0;
  filled.avg_fill_price = 139.9;
  Order done = order_from_ibkr(open, &filled);
  EXPECT_EQ(done.status, "FILLED");
  EXPECT_EQ(done.averagePrice, 139.9);

  tws::OpenOrder market = open_order("SELL", "MKT", "DAY");
  EXPECT_FALSE(order_from_ibkr(market, nullptr).limitPrice);
  market.order.account = "";
  EXPECT_EQ(order_from_ibkr(market, nullptr).account, "");
}

TEST(IbkrTypes, PositionFromRow) {
  tws::PositionRow row;
  row.account = "DU1";
  row.contract.con_id = 76792991;
  row.contract.symbol = "TSLA";
  row.position = -100;
  row.avg_cost = 12.5;
  Position p = position_from_ibkr(row);
  // The uid joins account and contract id, so the same contract held in two accounts gets two
  // uids.
  EXPECT_EQ(p.uid, "DU1-76792991");
  EXPECT_EQ(p.accountId, "DU1");
  ASSERT_TRUE(p.positionKey);
  EXPECT_EQ(p.positionKey->instrumentId, "76792991");
  EXPECT_EQ(p.positionKey->positionCode, "TSLA");
  EXPECT_EQ(p.quantity, -100);
  // The cost is the size of the position times the average cost, 100 * 12.5 = 1250. It stays
  // positive for a short position, whose sign only the quantity carries.
  EXPECT_EQ(p.cost, 1250);
  EXPECT_EQ(p.costBasis, 12.5);
  EXPECT_EQ(p.symbol, "TSLA");
  EXPECT_FALSE(p.openCost);
  EXPECT_FALSE(p.time);
}

TEST(IbkrTypes, SummaryTagsInOrder) {
  std::string tags = kSummaryTags;
  std::vector<std::string> list;
  // The loop ends from inside, after the push, so the last tag, which no comma follows, is counted
  // too. For that tag the length passed to substr is far too large, and substr cuts it to the end
  // of the text.
  for (std::size_t start = 0;;) {
    auto comma = tags.find(',', start);
    list.push_back(tags.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // This stops the test on a wrong count, since the fixed indexes below would otherwise read past
  // the end of a short list.
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front(), "AccountType");
  EXPECT_EQ(list[6], "EquityWithLoanValue");
  EXPECT_EQ(list[7], "PreviousDayEquityWithLoanValue");
  EXPECT_EQ(list[8], "GrossPositionValue");
  EXPECT_EQ(list.back(), "$LEDGER:ALL");
}

// Rows are kept when the account matches exactly, case included, and the value parses as a number.
// The currency does not filter: the EUR cash row is kept.
TEST(IbkrTypes, SummaryKeepsNumericValuesOfTheAccount) {
  std::vector<tws::AccountSummaryRow> rows = {
      {"DU1", "AccountType", "INDIVIDUAL", ""},
      {"DU1", "NetLiquidation", "not a number", "USD"},
      {"DU1", "AvailableFunds", "100", "USD"},
      {"DU1", "AvailableFunds", "250.5", "USD"},  // a later row replaces
      {"DU2", "EquityWithLoanValue", "999", "USD"},
      {"du1", "BuyingPower", "1", "USD"},
      {"DU1", "TotalCashValue", "-12.25", "EUR"},
      {"DU1", "Cushion", "", ""},
      {"DU1", "UnrealizedPnL", "1e3", "USD"},
      {"DU1", "RealizedPnL", "+7", "USD"},
      {"DU1", "SettledCash", "5", "USD"},
  };
  auto values = summary_values(rows, "DU1");
  EXPECT_EQ(values.count("AccountType"), 0u);
  EXPECT_EQ(values.count("NetLiquidation"), 0u);
  EXPECT_EQ(values.count("Cushion"), 0u);
  EXPECT_EQ(values.at("AvailableFunds"), 250.5);
  // The tags feed differently named fields: TotalCashValue becomes cashWithoutLoan, UnrealizedPnL
  // openPl and RealizedPnL dayClosedPl.
  auto m = metrics_from_summary(values);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->availableFunds, 250.5);
  EXPECT_FALSE(m->netLiquidation);
  EXPECT_FALSE(m->equity);  // that row belongs to another account
  // The only BuyingPower row is filed under "du1", which is not "DU1".
  EXPECT_FALSE(m->stockBuyingPower);
  EXPECT_EQ(m->cashWithoutLoan, -12.25);
  EXPECT_EQ(m->openPl, 1000);
  EXPECT_EQ(m->dayClosedPl, 7);
  // The numeric SettledCash row does not fill this field.
  EXPECT_FALSE(m->settledFunds);
  EXPECT_FALSE(m->dayNetPl);

  // When no row counts, there are no metrics at all rather than an object of empty fields. Connect
  // shows the same for a snapshot without usable rows.
  EXPECT_FALSE(metrics_from_summary(summary_values(rows, "DU9")));
  EXPECT_FALSE(metrics_from_summary(summary_values({{"DU1", "Cushion", "n/a", ""}}, "DU1")));
}

// The whole text must be a decimal number with a digit on at least one side of the point. An
// exponent needs digits too, and blanks, hex and thousands separators give no value.
TEST(IbkrTypes, DecimalParsing) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1", 1.0},
      {"-1.5", -1.5},
      {"+2", 2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e2", 100.0},
      {"1E-2", 0.01},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"1,000", std::nullopt},
      {"n/a", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(parse_decimal(in), out);
  }
  // Numbers out of range are not failures: too large gives infinity and too small gives zero. A
  // caller can therefore receive a value that is not finite.
  EXPECT_TRUE(std::isinf(*parse_decimal("inf")));
  EXPECT_TRUE(std::isinf(*parse_decimal("1e999")));
  EXPECT_EQ(*parse_decimal("1e-999"), 0.0);
  // NaN never equals itself, so the comparison in the table above could not check it.
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
}

// The message holds daily, unrealized and realized P&L in that order, laid over the summary's
// metrics. Fields the message does not cover, such as equity, keep the summary's value.
TEST(IbkrTypes, MetricsFromPnl) {
  AccountMetrics summary;
  summary.equity = 10;
  summary.openPl = 99;  // replaced by the message's unrealized P&L
  tws::Pnl pnl{125.5, -40.25, std::nullopt};
  AccountMetrics m = metrics_from_pnl(summary, pnl);
  EXPECT_EQ(m.equity, 10);
  EXPECT_EQ(m.openPl, -40.25);
  // A missing realized P&L is stored as 0, whereas a missing daily or unrealized one leaves its
  // field empty in the second case below.
  EXPECT_EQ(m.dayClosedPl, 0);
  EXPECT_EQ(m.dayNetPl, 125.5);
  EXPECT_FALSE(m.settledFunds);
  EXPECT_FALSE(m.dayOpenPl);

  AccountMetrics only = metrics_from_pnl(std::nullopt, tws::Pnl{std::nullopt, std::nullopt, 3.0});
  EXPECT_FALSE(only.equity);
  EXPECT_FALSE(only.openPl);
  EXPECT_EQ(only.dayClosedPl, 3);
  EXPECT_FALSE(only.dayNetPl);
}

// An unknown code is wrapped with its raw text in quotes, so it stays visible to the user.
// Matching is by case, so "stk" is unknown.
TEST(IbkrTypes, SecurityTypeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"STK", "Stock"},          {"OPT", "Option"},
      {"FUT", "Future"},         {"IND", "Index"},
      {"FOP", "FuturesOption"},  {"CASH", "ForexPair"},
      {"BAG", "Spread"},         {"WAR", "Warrant"},
      {"BOND", "Bond"},          {"CMDTY", "Commodity"},
      {"NEWS", "News"},          {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},      {"CFD", "CFD"},
      {"XYZ", "Other(\"XYZ\")"}, {"", "Other(\"\")"},
      {"stk", "Other(\"stk\")"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sec_type_name(in), out);
  }
}

TEST(IbkrTypes, SuggestionAndInstrument) {
  tws::ContractDescription d;
  d.contract = tws::stock_contract("AAPB");
  d.contract.con_id = 519120381;
  SymbolSuggest s = suggest_from_ibkr(d);
  EXPECT_EQ(s.id, "519120381");
  EXPECT_EQ(s.symbol, "AAPB");
  // The contract has no description, and that is reported as absent rather than as empty text.
  EXPECT_FALSE(s.description);
  EXPECT_EQ(s.type, "Stock");
  EXPECT_EQ(s.exchange, "SMART");
  EXPECT_FALSE(s.tick_size);

  tws::ContractDetails cd;
  cd.contract = tws::stock_contract("AAPL");
  cd.contract.con_id = 265598;
  cd.long_name = "APPLE INC";
  cd.min_tick = 0.01;
  cd.contract.multiplier = "100";
  cd.trading_hours = "20250415:0400-20250415:2000;20250416:CLOSED";
  Instrument i = instrument_from_ibkr(cd);
  EXPECT_EQ(i.id, "265598");
  EXPECT_EQ(i.symbol, "AAPL");
  EXPECT_EQ(i.description, "APPLE INC");
  EXPECT_EQ(i.type, "Stock");
  EXPECT_EQ(i.currency, "USD");
  EXPECT_EQ(i.priceIncrement, 0.01);
  EXPECT_EQ(i.multiplier, 100);
  // Sessions are separated by "; " in the result, where the input has a bare semicolon.
  EXPECT_EQ(i.tradingHours, "20250415:0400-20250415:2000; 20250416:CLOSED");
  EXPECT_FALSE(i.quantityIncrement);
  EXPECT_FALSE(i.open);
  EXPECT_FALSE(i.additionalFields);

  // A zero tick and an empty multiplier mean "not given" and leave their fields empty, while empty
  // trading hours stay an empty text.
  cd.min_tick = 0;
  cd.contract.multiplier = "";
  cd.trading_hours = "";
  // The long name "APPLE INC" is still set from above, so this shows that the contract's own
  // description takes precedence over it.
  cd.contract.description = "OWN TEXT";
  Instrument bare = instrument_from_ibkr(cd);
  EXPECT_FALSE(bare.priceIncrement);
  EXPECT_FALSE(bare.multiplier);
  EXPECT_EQ(bare.tradingHours, "");
  EXPECT_EQ(bare.description, "OWN TEXT");
  // A multiplier that is not a number is dropped, and the rest of the instrument is still
  // converted.
  cd.contract.multiplier = "x";
  EXPECT_FALSE(instrument_from_ibkr(cd).multiplier);
}

// The hint is chosen by searching the error text for known phrases, case included. Text with none
// of them gets an empty hint, so the connect error then ends with the bare reason.
TEST(IbkrTypes, ConnectFailureHints) {
  // Both hints begin with their own space because they follow the reason directly at the end of
  // the connect error.
  const std::string rejected =
      " \xE2\x80\x94 TWS/Gateway may have rejected the connection (duplicate client_id, or "
      "handshake failed). Check that TWS is running and API connections are enabled.";
  const std::string refused = " \xE2\x80\x94 is TWS/Gateway running and accepting API connections?";
  const std::pair<const char*, std::string> cases[] = {
      {"failed to fill whole buffer", rejected},
      {"connection reset: closed", rejected},
      {"Connection refused", refused},
      {"No connection could be made", refused},
      {"connection reset after Connection refused", rejected},  // the first check wins
      {"TWS error 326: Unable to connect as the client id is already in use.", rejected},
      {"connection refused", ""},
      {"Connection Reset", ""},
      {"timed out", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(connect_failure_hint(in), out);
  }
}

}  // namespace
