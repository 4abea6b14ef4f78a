#include "order_render.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "order_json.hpp"

namespace larkdesk::cli {
namespace {

Order order(std::optional<std::string> tx, std::optional<std::string> issue,
            std::optional<std::string> symbol = std::nullopt) {
  Order o;
  o.transactionTime = std::move(tx);
  o.issueTime = std::move(issue);
  o.instrument = std::move(symbol);
  return o;
}

TEST(SortByTime, StableByTransactionThenIssueTime) {
  std::vector<Order> orders = {
      order("2024-01-02T10:00:00Z", "2024-01-01T00:00:00Z", "A"),
      order(std::nullopt, "2024-01-02T09:00:00Z", "B"),
      order(std::nullopt, std::nullopt, "C"),
      order("2024-01-02T10:00:00Z", std::nullopt, "D"),
      order(std::nullopt, std::nullopt, "E"),
  };
  sort_by_time(orders);
  std::string symbols;
  for (const Order& o : orders) symbols += *o.instrument;
  EXPECT_EQ(symbols, "CEBAD");
}

Order full_order() {
  Order o;
  o.transactionTime = "2024-01-02T15:04:05Z";
  o.issueTime = "2024-01-01T00:00:00Z";
  o.instrument = "AAPL";
  o.side = "BUY";
  o.type = "LIMIT";
  o.status = "COMPLETED";
  o.quantity = 100;
  o.limitPrice = 150.125;
  o.averagePrice = 150.1;
  o.filledQuantity = 100;
  o.tif = "DAY";
  o.timeInForce = "GTC";
  o.orderChainId = "123,456";
  return o;
}

TEST(RenderCsv, ValuesAndAbsentColumns) {
  Order bare;
  Order issue_only;
  issue_only.issueTime = "2024-01-01T09:30:00Z";
  issue_only.timeInForce = "GTC";
  EXPECT_EQ(render_csv({full_order(), bare, issue_only}),
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
            "order_chain_id\n"
            "2024-01-02T15:04:05Z,AAPL,BUY,LIMIT,COMPLETED,100.0,150.1250,150.1000,100.0,DAY,"
            "123,456\n"
            ",,,,,,,,,,\n"
            "2024-01-01T09:30:00Z,,,,,,,,,GTC,\n");
}

TEST(RenderTable, ValuesAndPlaceholders) {
  Order bare;
  Order long_fields;
  long_fields.issueTime = "2024-01-01T09:30:00.123456+00:00";
  long_fields.instrument = "LONGSYMBOL";
  long_fields.status = "PARTIALLY_FILLED";
  long_fields.quantity = 1234567.25;
  EXPECT_EQ(
      render_table({full_order(), bare, long_fields}),
      "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled "
      "    Status\n" +
          std::string(96, '-') +
          "\n"
          "2024-01-02T15:04:05  AAPL        BUY    LIMIT    100.0     150.12     150.10    "
          "100.0  COMPLETED\n"
          "--                   ?             ?        ?      0.0         --         --       "
          "--          ?\n"
          "2024-01-01T09:30:00  LONGSYMBOL      ?        ? 1234567.2         --         --    "
          "   -- PARTIALLY_FILLED\n");
}

TEST(RenderOrders, OutputValueSelectsFormat) {
  std::vector<Order> orders = {full_order()};
  EXPECT_EQ(render_orders(orders, "csv"), render_csv(orders));
  EXPECT_EQ(render_orders(orders, "json"), render_json(orders));
  for (const char* other : {"table", "CSV", "Json", "xml", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(render_orders(orders, other), render_table(orders));
  }
}

}  // namespace
}  // namespace larkdesk::cli
