/*
 * Checks how a list of orders is put in time order and then written as CSV, JSON or a fixed-width
 * table. Most tests compare whole outputs, so separators, padding and rounding are part of what
 * they hold fixed. One test writes the CSV to a temporary file and reads it back through a Python
 * process. The renderers treat an absent value differently: CSV leaves the cell empty, while the
 * table prints a placeholder or zero.
 */
#include "order_render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "order_json.hpp"
#include "support/temp_dir.hpp"

namespace larkdesk::cli {
namespace {

// Builds an order that has only times and a symbol; the sort tests use the symbol as a tag to
// recognise each order afterwards.
Order order(std::optional<std::string> tx, std::optional<std::string> issue,
            std::optional<std::string> symbol = std::nullopt) {
  Order o;
  o.transactionTime = std::move(tx);
  o.issueTime = std::move(issue);
  o.instrument = std::move(symbol);
  return o;
}

// The key is the transaction time, or the issue time when that is absent, and orders with neither
// come first. C and E have no key and keep their input order, B sorts by its 09:00 issue time, and
// A and D tie at 10:00. A stays before D although their issue times differ, so the issue time is a
// fallback and not a tie-breaker.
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

// Keys around the length the sort compares inline, with NUL and high bytes: the order is the
// stable byte-string order.
TEST(SortByTime, ByteStringOrderAroundTheInlineLength) {
  const std::string base = "2024-03-05T09:30:00.000Z";  // 24 bytes
  // The lengths run from 0 to 26 bytes, with differences before, at and after byte 24. The NUL
  // keys need an explicit length, since a plain literal would end at the NUL, and "2024" must sort
  // before "2024" plus NUL because a prefix comes first. Bytes such as 0xff compare as unsigned,
  // so they sort after all ASCII characters.
  std::vector<std::string> keys = {base,
                                   base + "1",
                                   base.substr(0, 23),
                                   base.substr(0, 16),
                                   base.substr(0, 8),
                                   "",
                                   std::string("2024\0", 5),
                                   "2024",
                                   base + std::string(1, '\0'),
                                   base.substr(0, 23) + "\xff",
                                   base.substr(0, 7) + "\x80" + base.substr(8),
                                   base + "\xc3\xa9",
                                   base.substr(0, 15) + "0" + base.substr(16) + "9"};
  std::vector<Order> orders;
  // Each key appears three times under a different tag, for example 5, 105 and 205 for the empty
  // key, and a stable sort must leave those three in that order.
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Order o = order(keys[i], std::nullopt, std::to_string(round * 100 + i));
      orders.push_back(o);
    }
  // The copy is taken before sorting, so both sorts start from the same input order.
  std::vector<Order> expected = orders;
  std::stable_sort(expected.begin(), expected.end(), [](const Order& a, const Order& b) {
    return *a.transactionTime < *b.transactionTime;
  });
  sort_by_time(orders);
  ASSERT_EQ(orders.size(), expected.size());
  for (std::size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(i);
    // Comparing the tags and not the times shows a swap between orders with equal keys.
    EXPECT_EQ(orders[i].instrument, expected[i].instrument);
  }
}

// The two time-in-force fields differ so that a test can tell which one is printed, and the chain
// id contains a comma so that its CSV cell needs quotes.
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

// A bare order still gives all 11 cells, which means ten commas. The third order shows the
// fallbacks: its time comes from issueTime and its tif from timeInForce, whereas full_order has
// both of each and prints transactionTime and DAY.
TEST(RenderCsv, ValuesAndAbsentColumns) {
  Order bare;
  Order issue_only;
  issue_only.issueTime = "2024-01-01T09:30:00Z";
  issue_only.timeInForce = "GTC";
  EXPECT_EQ(render_csv({full_order(), bare, issue_only}),
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
            "order_chain_id\n"
            "2024-01-02T15:04:05Z,AAPL,BUY,LIMIT,COMPLETED,100.0,150.1250,150.1000,100.0,DAY,"
            "\"123,456\"\n"
            ",,,,,,,,,,\n"
            "2024-01-01T09:30:00Z,,,,,,,,,GTC,\n");
}

// A field is quoted only when it holds a comma, a quote, CR or LF, and inner quotes are doubled. A
// lone quote therefore becomes four: the opening one, the doubled pair and the closing one.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* name;
    std::string value;
    std::string written;
  } cases[] = {
      {"plain", "AAPL", "AAPL"},
      {"empty", "", ""},
      {"spaces and semicolons stay bare", " a;b ", " a;b "},
      {"comma", "123,456", "\"123,456\""},
      {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"lone quote", "\"", "\"\"\"\""},
      {"LF", "a\nb", "\"a\nb\""},
      {"CR", "a\rb", "\"a\rb\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csv_field(c.value), c.written);
  }
}

// A text that a spreadsheet would run as a formula gets a "'" in front; the quoting for commas,
// quotes and line ends applies to the guarded text.
TEST(CsvText, FormulaStartsAreGuarded) {
  // Only the first character decides about the guard. CR both triggers it and needs quoting, so
  // the "'" lands inside the quotes, while a leading LF is quoted without a guard.
  struct Case {
    const char* name;
    std::string value;
    std::string written;
  } cases[] = {
      {"formula", "=1+1", "'=1+1"},
      {"plus", "+1", "'+1"},
      {"minus", "-1", "'-1"},
      {"at", "@x", "'@x"},
      {"tab", "\tx", "'\tx"},
      {"CR", "\rx", "\"'\rx\""},
      {"hyperlink with quotes and comma", "=HYPERLINK(\"http://x\",\"y\")",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"plain", "AAPL", "AAPL"},
      {"empty", "", ""},
      {"sign later in the text", "A=1-2+3@", "A=1-2+3@"},
      {"LF first is quoted only", "\nx", "\"\nx\""},
      {"comma", "123,456", "\"123,456\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csv_text(c.value), c.written);
  }
}

// Only texts are guarded: the numbers this program formats keep their minus sign.
TEST(RenderCsv, GuardsTextColumnsNotNumbers) {
  Order o;
  o.transactionTime = "=NOW()";
  o.instrument = "=1+1";
  o.side = "+BUY";
  o.type = "-LIMIT";
  o.status = "@SUM(A1)";
  o.quantity = -5;
  o.limitPrice = -1.5;
  o.averagePrice = -0.25;
  o.filledQuantity = -1;
  o.tif = "\tDAY";
  o.orderChainId = "=HYPERLINK(\"http://x\",\"y\")";
  EXPECT_EQ(render_csv({o}),
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
            "order_chain_id\n"
            "'=NOW(),'=1+1,'+BUY,'-LIMIT,'@SUM(A1),-5.0,-1.5000,-0.2500,-1.0,'\tDAY,"
            "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\n");
}

// The export read back by a real CSV reader (Python's csv module) gives every value back, those
// that start like a formula with their guard.
TEST(RenderCsv, ReadsBackFieldForField) {
  // These values mix separators, quotes, line ends, outer spaces and formula starts, so a mistake
  // in quoting would shift cells or split a record.
  const char* awkward[] = {"plain",    "a,b",        "\"quoted\"", "x\"y",   "line\nbreak",
                           "cr\rlf\n", ",\",\"\r\n", " lead",      "trail ", "",
                           "=1+1",     "\r=\"a,b\"", "@x"};
  std::vector<Order> orders;
  for (const char* v : awkward) {
    Order o;
    o.transactionTime = "2024-01-02T15:04:05Z";
    o.instrument = v;
    o.side = "BUY";
    o.status = v;
    o.quantity = 10;
    o.tif = v;
    // The suffix keeps the last cell from being empty and leaves the first character of a
    // non-empty value unchanged, so the same guard rule applies to it.
    o.orderChainId = std::string(v) + "#";
    orders.push_back(o);
  }
  testing::TempDir dir;
  std::string path = (dir / "orders.csv").string();
  testing::write_text(dir / "orders.csv", render_csv(orders));
  // newline="" stops Python from translating line ends on reading, so the csv module sees the CR
  // and LF inside quoted fields as they were written.
  std::string cmd =
      "python3 -c 'import csv, json, sys; "
      "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\")))))' " +
      path;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  // The output is read to its end before pclose, which waits for the child and returns its status;
  // a failing Python run then fails the test here.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << text;
  // With exceptions turned off, bad JSON gives a discarded value that is not an array, so the next
  // assertion can report the text.
  auto rows = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << text;
  // The header plus one row per order: line breaks inside quoted cells must not add rows.
  ASSERT_EQ(rows.size(), std::size(awkward) + 1);
  EXPECT_EQ(rows[0][10], "order_chain_id");
  for (std::size_t i = 0; i < std::size(awkward); ++i) {
    SCOPED_TRACE(i);
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), 11u) << row.dump();
    std::string v = awkward[i];
    // A text that starts like a formula reads back with the "'" in front.
    if (!v.empty() && (v[0] == '=' || v[0] == '\r' || v[0] == '@')) v = "'" + v;
    EXPECT_EQ(row[0], "2024-01-02T15:04:05Z");
    EXPECT_EQ(row[1], v);
    EXPECT_EQ(row[2], "BUY");
    EXPECT_EQ(row[3], "");
    EXPECT_EQ(row[4], v);
    EXPECT_EQ(row[5], "10.0");
    EXPECT_EQ(row[9], v);
    EXPECT_EQ(row[10], v + "#");
  }
}

// An absent quantity prints as 0.0, but absent prices and filled quantity print as "--" and absent
// texts as "?". The time is cut to 19 characters, which drops the fraction and offset. Values too
// wide for their column are printed whole and push the rest of the row right, as 1234567.2 and
// PARTIALLY_FILLED do. Exact halves round to the even digit, so 150.125 shows as 150.12.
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

// The broker's texts in the table show their control characters as '?', so no cell can clear
// the screen or start a forged row; widths stay those of the texts.
TEST(RenderTable, ControlCharactersShownAsQuestionMarks) {
  Order o;
  o.transactionTime = "2024-01-02\r\n2024-01-03T00:00:00Z";
  o.instrument = "\x1b[2JAB";
  o.side = "B\x7f";
  // The literal is split because "31" after \x9b would be read as more hex digits. The bytes C2 9B
  // are one control character, U+009B, and give a single "?".
  o.type =
      "\xc2\x9b"
      "31m";
  o.status = "FILLED\r\nFAKE";
  Order utf8;
  utf8.issueTime = "2024-01-02T15:04:05Z";
  utf8.instrument = "caf\xc3\xa9";
  utf8.status = "\xe6\x97\xa5\xe6\x9c\xac";
  EXPECT_EQ(
      render_table({o, utf8}).substr(2 * 97),
      "2024-01-02??2024-01  ?[2JAB       B?     ?31m      0.0         --         --       -- "
      "FILLED??FAKE\n"
      "2024-01-02T15:04:05  caf\xc3\xa9          ?        ?      0.0         --         --       "
      "--         \xe6\x97\xa5\xe6\x9c\xac\n");
}

// The format name must match exactly in lower case; everything else tried here, the empty string
// included, falls back to the table.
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
