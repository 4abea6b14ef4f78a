/*
 * Pins the plain-text reports on account status, positions, orders and the account list, each
 * built from an application state alone. The tests compare complete outputs, so headings, column
 * widths, rounding and trailing spaces are all fixed. Absent texts become "?" and absent table
 * numbers become zero, whereas absent metrics and an absent currency lose their whole line. Text
 * that came from the broker has its control characters replaced before it is laid out.
 */
#include "reports.hpp"

#include <gtest/gtest.h>

#include "support/sample_account.hpp"

namespace larkdesk::cli {
namespace {

using test::account;

// Without an account or metrics, their lines and the metrics heading are left out, but the blank
// line and the two counts remain.
TEST(StatusReport, EmptyStateShowsHeadingAndCountsOnly) {
  AppState s;
  EXPECT_EQ(status_report(s),
            "=== Account Status ===\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
}

// Metrics appear only when present, so the zero initial margin is shown. Exact halves round to the
// even digit: 100000.125 gives 100000.12 and -12.375 gives -12.38. The available funds are 13
// characters in a 12-wide column, so that line runs one further and no digit is cut.
TEST(StatusReport, FullAccountWithAllMetrics) {
  AppState s;
  s.account = account("1001", "ACC-1", true);
  s.account->currency = "USD";
  AccountMetrics m;
  m.equity = 100000.125;
  m.cashWithoutLoan = 5.5;
  m.availableFunds = 1234567890.0;
  m.openPl = -12.375;
  m.initialMargin = 0.0;
  m.stockBuyingPower = 99.0;  // not shown
  s.metrics = m;
  // The status report needs only the sizes of these lists, so default elements are enough.
  s.positions.resize(2);
  s.orders.resize(3);
  EXPECT_EQ(status_report(s),
            "=== Account Status ===\n"
            "Account:  1001 (ACC-1)\n"
            "Type:     Paper\n"
            "Currency: USD\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:             100000.12\n"
            "Cash Balance:            5.50\n"
            "Available Funds: 1234567890.00\n"
            "Open P&L:              -12.38\n"
            "Initial Margin:          0.00\n"
            "\n"
            "Positions: 2\n"
            "Orders:    3\n");
}

// An absent paper flag reads as Live, the same as an explicit false. The metrics heading stands
// even when a single metric follows it.
TEST(StatusReport, OnlyEquityAndNoCodeOrPaperFlag) {
  AppState s;
  s.account = account("7", std::nullopt, std::nullopt);
  AccountMetrics m;
  m.equity = -1234.5;
  s.metrics = m;
  EXPECT_EQ(status_report(s),
            "=== Account Status ===\n"
            "Account:  7 (?)\n"
            "Type:     Live\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:              -1234.50\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
}

TEST(StatusReport, PaperFalseIsLive) {
  AppState s;
  s.account = account("7", "C", false);
  EXPECT_NE(status_report(s).find("Type:     Live\n"), std::string::npos);
}

TEST(PositionsReport, Empty) { EXPECT_EQ(positions_report(AppState{}), "No open positions.\n"); }

// The label falls back from symbol to position code to "?". Absent numbers print as zero, so this
// table cannot tell an unknown cost from a cost of 0. The half in -2.25 rounds to the even digit
// and gives -2.2, and a long symbol or quantity widens its row without being cut.
TEST(PositionsReport, LabelsAndWidths) {
  AppState s;
  Position with_symbol;
  with_symbol.symbol = "AAPL";
  with_symbol.quantity = 100;
  with_symbol.cost = 15000.5;
  with_symbol.costBasis = 150.005;
  Position by_code;
  by_code.positionKey = PositionKey{std::string("55"), std::string("P1")};
  by_code.quantity = -2.25;
  Position nothing;
  nothing.positionKey = PositionKey{std::string("56"), std::nullopt};
  Position long_symbol;
  long_symbol.symbol = "VERYLONGSYMBOL";
  long_symbol.quantity = 123456789.0;
  s.positions = {with_symbol, by_code, nothing, long_symbol};
  EXPECT_EQ(positions_report(s),
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "AAPL          100.0     15000.50       150.00\n"
            "P1             -2.2         0.00         0.00\n"
            "?               0.0         0.00         0.00\n"
            "VERYLONGSYMBOL 123456789.0         0.00         0.00\n");
}

TEST(OrdersReport, Empty) { EXPECT_EQ(orders_report(AppState{}), "No pending orders.\n"); }

// Quantity and price fall back separately, so one row can mix both sources: the last order shows
// the leg's 7 with its own price of 12.50. Later legs are ignored, and a value missing from both
// places prints as zero.
TEST(OrdersReport, FirstLegThenTheOrdersOwnValues) {
  AppState s;
  Order dx;
  dx.instrument = "MSFT";
  dx.side = "BUY";
  dx.type = "LIMIT";
  dx.status = "WORKING";
  dx.quantity = 999;      // the first leg has both values: not used
  dx.limitPrice = 999.0;  // likewise
  OrderLeg leg1;
  leg1.quantity = 10;
  leg1.price = 321.125;
  OrderLeg leg2;
  leg2.quantity = 20;
  leg2.price = 1;
  dx.legs = std::vector<OrderLeg>{leg1, leg2};
  Order ibkr;  // Interactive Brokers orders carry no legs
  ibkr.instrument = "IBM";
  ibkr.side = "SELL";
  ibkr.type = "MKT";
  ibkr.status = "Submitted";
  ibkr.quantity = 5;
  ibkr.limitPrice = 100;
  Order bare;  // nothing at all, with an empty legs list
  bare.legs = std::vector<OrderLeg>{};
  Order leg_without_values;
  leg_without_values.legs = std::vector<OrderLeg>{OrderLeg{}};
  Order mixed;  // the leg has a quantity only: the price comes from the order
  OrderLeg qty_only;
  qty_only.quantity = 7;
  mixed.legs = std::vector<OrderLeg>{qty_only};
  mixed.quantity = 70;
  mixed.limitPrice = 12.5;
  s.orders = {dx, ibkr, bare, leg_without_values, mixed};
  EXPECT_EQ(orders_report(s),
            "Symbol       Side     Type      Qty      Price     Status\n"
            "---------------------------------------------------------\n"
            "MSFT          BUY    LIMIT     10.0     321.12    WORKING\n"
            "IBM          SELL      MKT      5.0     100.00  Submitted\n"
            "?               ?        ?      0.0       0.00          ?\n"
            "?               ?        ?      0.0       0.00          ?\n"
            "?               ?        ?      7.0      12.50          ?\n");
}

// The star goes at the end of the current account's line. The space after Paper or Live is written
// even when no asset types follow, so such lines end in a space.
TEST(AccountsReport, MarksCurrentAndJoinsAssetTypes) {
  AppState s;
  s.accounts = {account("A1", "C1", true, std::vector<std::string>{"STOCK"}),
                account("A2", std::nullopt, false, std::vector<std::string>{"STOCK", "ETF"}),
                account("A3", "C3", std::nullopt)};
  s.account = s.accounts[1];
  EXPECT_EQ(accounts_report(s),
            "=== Accounts ===\n"
            "  A1 (C1) - Paper STOCK\n"
            "  A2 (?) - Live STOCK, ETF *\n"
            "  A3 (C3) - Live \n");
}

TEST(AccountsReport, NoCurrentAccountMarksNothing) {
  AppState s;
  s.accounts = {account("A1", "C1", true)};
  EXPECT_EQ(accounts_report(s), "=== Accounts ===\n  A1 (C1) - Paper \n");
  EXPECT_EQ(accounts_report(AppState{}), "=== Accounts ===\n");
}

// A broker's text reaches the terminal with its control characters shown as '?', one for one,
// so the columns keep their widths; other characters, multi-byte ones included, are unchanged.
TEST(Reports, ControlCharactersInBrokerTextAreShownAsQuestionMarks) {
  AppState s;
  // The list covers ESC, CR with LF, DEL and U+009B, then two texts that must pass unchanged. The
  // two bytes C2 9B count as one character and give one "?", and the padding counts characters
  // too, so the numbers line up in all six rows.
  const char* symbols[] = {"\x1b[2J",    "A\r\nFAKE",   "DEL\x7f",
                           "C1\xc2\x9b", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"};
  for (const char* symbol : symbols) {
    Position p;
    p.symbol = symbol;
    p.quantity = 1;
    s.positions.push_back(p);
  }
  EXPECT_EQ(positions_report(s),
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "?[2J            1.0         0.00         0.00\n"
            "A??FAKE         1.0         0.00         0.00\n"
            "DEL?            1.0         0.00         0.00\n"
            "C1?             1.0         0.00         0.00\n"
            "caf\xc3\xa9            1.0         0.00         0.00\n"
            "\xe6\x97\xa5\xe6\x9c\xac              1.0         0.00         0.00\n");

  Order o;
  o.instrument = "X\r\n";
  // Only the ESC byte is replaced; the rest of the sequence stays as harmless visible text. The
  // result is eight characters in a column of six, so the later columns of this row move right by
  // two.
  o.side = "\x1b[31mBUY";
  o.type = "LIM\xc2\x85";
  o.status = "OK\x07";
  s.orders = {o};
  EXPECT_EQ(orders_report(s),
            "Symbol       Side     Type      Qty      Price     Status\n"
            "---------------------------------------------------------\n"
            "X??        ?[31mBUY     LIM?      0.0       0.00        OK?\n");

  s.accounts = {account("A\n1", "C\x1b", true, std::vector<std::string>{"STOCK\r", "ETF"})};
  // This is a copy, so the currency set next belongs to the current account only and leaves the
  // entry in the list as it was.
  s.account = s.accounts[0];
  // The literal is split because the D after \x9b is itself a hex digit and would become part of
  // the escape.
  s.account->currency =
      "US\xc2\x9b"
      "D";
  // Emptied so that the status report below ends in zero counts and only the account's texts are
  // under test.
  s.positions.clear();
  s.orders.clear();
  EXPECT_EQ(accounts_report(s), "=== Accounts ===\n  A?1 (C?) - Paper STOCK?, ETF *\n");
  EXPECT_EQ(status_report(s),
            "=== Account Status ===\n"
            "Account:  A?1 (C?)\n"
            "Type:     Paper\n"
            "Currency: US?D\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
}

}  // namespace
}  // namespace larkdesk::cli
