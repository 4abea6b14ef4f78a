// The exact bytes of the three order-history exports for a small set of awkward orders: quoting
// and escaping, multi-byte and broken UTF-8, absent fields, and numbers at the edges of their
// printed forms. Any change to the writers that changes one byte fails here.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "order_json.hpp"
#include "order_render.hpp"

namespace larkdesk::cli {
namespace {

// Builds the four orders that every test here feeds to a writer. It returns a fresh vector by
// value, so a caller may change or move from the elements. The push order is the row order in the
// expected texts, so a new, changed or reordered order means updating kCsv, kTable and kJson
// together.
std::vector<Order> awkward_orders() {
  std::vector<Order> orders;

  Order full;
  full.account = "ACC \"1\"";
  full.orderId = "00123";
  full.orderCode = "back\\slash/";
  // The largest 64-bit value has to come out as 9223372036854775807. A detour through double would
  // round it up to 9223372036854775808.
  full.version = std::numeric_limits<std::int64_t>::max();
  full.clientOrderId = "tab\there\x01\x1f\x7f";
  full.actionCode = "NEW";
  // Zero is a present value: JSON prints 0 here and null for the orders that leave legCount unset.
  full.legCount = 0;
  full.type = "LIMIT";
  // The table pads by characters, not bytes: five characters get three spaces to fill the 8-wide
  // symbol column. Counting six bytes would shift the rest of the row by one.
  full.instrument = "\xc3\x84PFEL";  // "ÄPFEL": 5 characters, 6 bytes
  // The line break makes CSV quote the field and keep the break inside the quotes, while JSON
  // escapes it as \n.
  full.status = "PART\nFILLED";
  full.finalStatus = true;
  full.side = "BUY";
  // Both tif and timeInForce are set on this order, and the CSV tif column takes tif, giving DAY
  // rather than GTC.
  full.tif = "DAY";
  OrderLeg leg;
  leg.instrument = "\xe2\x82\xac-leg";
  leg.positionEffect = "OPENING";
  // JSON has no literal for infinity or NaN, so this price prints as null, just like an absent
  // one.
  leg.price = std::numeric_limits<double>::infinity();
  leg.legRatio = 2.5;
  leg.quantity = 1e21;
  leg.filledQuantity = -0.0;
  leg.remainingQuantity = 1e-7;
  leg.averagePrice = 0.1 + 0.2;
  // The second leg has no field set. It still prints as an object with its eight keys, each null,
  // rather than being dropped.
  full.legs = std::vector<OrderLeg>{leg, OrderLeg{}};
  full.issueTime = "2024-01-01T00:00:00Z";
  full.transactionTime = "2024-01-02T15:04:05.123456Z";
  full.orderChainId = "123,456";
  full.quantity = 123456789.125;
  // The nearest double lies just under the halfway point, so four decimals give 150.0000, not
  // 150.0001. JSON prints the shortest digits that read back to the same double, 150.00005.
  full.limitPrice = 150.00005;
  full.averagePrice = 0.1 + 0.2;
  // The sign of negative zero survives in all three exports as -0.0.
  full.filledQuantity = -0.0;
  full.remainingQuantity = std::nan("");
  full.rejectReason = "say \"no\",\r\nnow";
  full.timeInForce = "GTC";
  orders.push_back(full);

  // An order with nothing set: CSV gives ten bare commas, JSON gives nulls, and the table shows ?
  // for text, -- for time, prices and filled quantity, but 0.0 for quantity.
  orders.push_back(Order{});

  Order broken;
  // With no transactionTime, the CSV and table time column falls back to issueTime.
  broken.issueTime = "2024-01-01T09:30:00Z";
  broken.instrument = "caf\xc3";  // cut in the middle of a two-byte sequence
  // Neither byte can occur in UTF-8. JSON replaces each one with its own U+FFFD (ef bf bd), while
  // CSV and the table pass both through unchanged.
  broken.side = "\xff\xfeSELL";
  broken.status = "\xf0\x9f\x9a\x80 up";  // a four-byte character
  // Present but empty differs from absent: the table leaves the type column blank instead of
  // showing ?, and JSON prints "" instead of null.
  broken.type = "";
  // An empty list prints as [], while unset legs print as null.
  broken.legs = std::vector<OrderLeg>{};
  // Fixed notation spells out all 301 integer digits in CSV and the table, so a number's text can
  // be far wider than its column. JSON prints 1e+300.
  broken.quantity = 1e300;
  broken.limitPrice = -1.5;
  broken.averagePrice = -std::numeric_limits<double>::infinity();
  // The smallest positive double rounds to 0.0 at one decimal, yet JSON keeps it as 5e-324.
  broken.filledQuantity = 5e-324;
  broken.timeInForce = "IOC";
  broken.orderChainId = "";
  broken.rejectReason = "\"";
  orders.push_back(broken);

  Order empty_time;
  // The fallback depends on presence, not content: an empty transactionTime still wins over
  // issueTime and leaves the time blank. The empty tif below hides GTC in the same way.
  empty_time.transactionTime = "";
  empty_time.issueTime = "2020-01-01T00:00:00Z";
  empty_time.tif = "";
  empty_time.timeInForce = "GTC";
  empty_time.quantity = 0.05;
  // Stored slightly below 2.675, so the table's two decimals give 2.67, not 2.68. CSV, with four,
  // gives 2.6750.
  empty_time.limitPrice = 2.675;
  empty_time.averagePrice = 1e-5;
  empty_time.filledQuantity = 999999.95;
  // Eleven characters overflow the table's 8-wide symbol column. The text is kept whole and the
  // rest of the row moves right.
  empty_time.instrument = "ABCDEFGHIJ\xc3\xa9";
  orders.push_back(empty_time);
  return orders;
}

// The bytes the writers gave when this test was written.
constexpr const char* kCsv =
    "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
    "2024-01-02T15:04:05.123456Z,\xc3"
    "\x84"
    "PFEL,BUY,LIMIT,\"PART\n"
    "FILLED\",123456789.1,150.0000,0.3000,-0.0,DAY,\"123,456\"\n"
    ",,,,,,,,,,\n"
    "2024-01-01T09:30:00Z,caf\xc3"
    ",\xff"
    "\xfe"
    "SELL,,\xf0"
    "\x9f"
    "\x9a"
    "\x80"
    " up,100000000"
    "00000000525047602552044202487044685811081591549158541155118024579889081957863713750804"
    "47864043704443832883878176942523235360430575644792184786706982848387200926575803737830"
    "23379478809005936895323497079994508111903896764088007465274278014249457925878882005684"
    "2838115669472196386865459400540160.0,-1.5000,-inf,0.0,IOC,\n"
    ",ABCDEFGHIJ\xc3"
    "\xa9"
    ",,,,0.1,2.6750,0.0000,999999.9,,\n";

// The table shows the line break inside the first order's status as '?'.
constexpr const char* kTable =
    "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled "
    "    Status\n"
    "--------------------------------------------------------------------------------------"
    "----------\n"
    "2024-01-02T15:04:05  \xc3"
    "\x84"
    "PFEL       BUY    LIMIT 123456789.1     150.00       "
    "0.30     -0.0 PART?FILLED\n"
    "--                   ?             ?        ?      0.0         --         --       -- "
    "         ?\n"
    "2024-01-01T09:30:00  caf\xc3"
    "     \xff"
    "\xfe"
    "SELL          1000000000000000052504760"
    "25520442024870446858110815915491585411551180245798890819578637137508044786404370444383"
    "28838781769425232353604305756447921847867069828483872009265758037378302337947880900593"
    "68953234970799945081119038967640880074652742780142494579258788820056842838115669472196"
    "386865459400540160.0      -1.50       -inf      0.0       \xf0"
    "\x9f"
    "\x9a"
    "\x80"
    " up\n"
    "                     ABCDEFGHIJ\xc3"
    "\xa9"
    "      ?        ?      0.1       2.67       "
    "0.00 999999.9          ?\n";

// A hex escape swallows every hex digit that follows it, so a byte placed directly before a digit
// or a letter from A to F needs a literal break between them. Keep that in mind when editing the
// split strings.
constexpr const char* kJson =
    "[\n"
    "  {\n"
    "    \"account\": \"ACC \\\"1\\\"\",\n"
    "    \"orderId\": \"00123\",\n"
    "    \"orderCode\": \"back\\\\slash/\",\n"
    "    \"version\": 9223372036854775807,\n"
    "    \"clientOrderId\": \"tab\\there\\u0001\\u001f\x7f"
    "\",\n"
    "    \"actionCode\": \"NEW\",\n"
    "    \"legCount\": 0,\n"
    "    \"type\": \"LIMIT\",\n"
    "    \"instrument\": \"\xc3"
    "\x84"
    "PFEL\",\n"
    "    \"status\": \"PART\\nFILLED\",\n"
    "    \"finalStatus\": true,\n"
    "    \"side\": \"BUY\",\n"
    "    \"tif\": \"DAY\",\n"
    "    \"legs\": [\n"
    "      {\n"
    "        \"instrument\": \"\xe2"
    "\x82"
    "\xac"
    "-leg\",\n"
    "        \"positionEffect\": \"OPENING\",\n"
    "        \"price\": null,\n"
    "        \"legRatio\": 2.5,\n"
    "        \"quantity\": 1e+21,\n"
    "        \"filledQuantity\": -0.0,\n"
    "        \"remainingQuantity\": 1e-07,\n"
    "        \"averagePrice\": 0.30000000000000004\n"
    "      },\n"
    "      {\n"
    "        \"instrument\": null,\n"
    "        \"positionEffect\": null,\n"
    "        \"price\": null,\n"
    "        \"legRatio\": null,\n"
    "        \"quantity\": null,\n"
    "        \"filledQuantity\": null,\n"
    "        \"remainingQuantity\": null,\n"
    "        \"averagePrice\": null\n"
    "      }\n"
    "    ],\n"
    "    \"issueTime\": \"2024-01-01T00:00:00Z\",\n"
    "    \"transactionTime\": \"2024-01-02T15:04:05.123456Z\",\n"
    "    \"orderChainId\": \"123,456\",\n"
    "    \"quantity\": 123456789.125,\n"
    "    \"limitPrice\": 150.00005,\n"
    "    \"averagePrice\": 0.30000000000000004,\n"
    "    \"filledQuantity\": -0.0,\n"
    "    \"remainingQuantity\": null,\n"
    "    \"rejectReason\": \"say \\\"no\\\",\\r\\nnow\",\n"
    "    \"timeInForce\": \"GTC\"\n"
    "  },\n"
    "  {\n"
    "    \"account\": null,\n"
    "    \"orderId\": null,\n"
    "    \"orderCode\": null,\n"
    "    \"version\": null,\n"
    "    \"clientOrderId\": null,\n"
    "    \"actionCode\": null,\n"
    "    \"legCount\": null,\n"
    "    \"type\": null,\n"
    "    \"instrument\": null,\n"
    "    \"status\": null,\n"
    "    \"finalStatus\": null,\n"
    "    \"side\": null,\n"
    "    \"tif\": null,\n"
    "    \"legs\": null,\n"
    "    \"issueTime\": null,\n"
    "    \"transactionTime\": null,\n"
    "    \"orderChainId\": null,\n"
    "    \"quantity\": null,\n"
    "    \"limitPrice\": null,\n"
    "    \"averagePrice\": null,\n"
    "    \"filledQuantity\": null,\n"
    "    \"remainingQuantity\": null,\n"
    "    \"rejectReason\": null,\n"
    "    \"timeInForce\": null\n"
    "  },\n"
    "  {\n"
    "    \"account\": null,\n"
    "    \"orderId\": null,\n"
    "    \"orderCode\": null,\n"
    "    \"version\": null,\n"
    "    \"clientOrderId\": null,\n"
    "    \"actionCode\": null,\n"
    "    \"legCount\": null,\n"
    "    \"type\": \"\",\n"
    "    \"instrument\": \"caf\xef"
    "\xbf"
    "\xbd"
    "\",\n"
    "    \"status\": \"\xf0"
    "\x9f"
    "\x9a"
    "\x80"
    " up\",\n"
    "    \"finalStatus\": null,\n"
    "    \"side\": \"\xef"
    "\xbf"
    "\xbd"
    "\xef"
    "\xbf"
    "\xbd"
    "SELL\",\n"
    "    \"tif\": null,\n"
    "    \"legs\": [],\n"
    "    \"issueTime\": \"2024-01-01T09:30:00Z\",\n"
    "    \"transactionTime\": null,\n"
    "    \"orderChainId\": \"\",\n"
    "    \"quantity\": 1e+300,\n"
    "    \"limitPrice\": -1.5,\n"
    "    \"averagePrice\": null,\n"
    "    \"filledQuantity\": 5e-324,\n"
    "    \"remainingQuantity\": null,\n"
    "    \"rejectReason\": \"\\\"\",\n"
    "    \"timeInForce\": \"IOC\"\n"
    "  },\n"
    "  {\n"
    "    \"account\": null,\n"
    "    \"orderId\": null,\n"
    "    \"orderCode\": null,\n"
    "    \"version\": null,\n"
    "    \"clientOrderId\": null,\n"
    "    \"actionCode\": null,\n"
    "    \"legCount\": null,\n"
    "    \"type\": null,\n"
    "    \"instrument\": \"ABCDEFGHIJ\xc3"
    "\xa9"
    "\",\n"
    "    \"status\": null,\n"
    "    \"finalStatus\": null,\n"
    "    \"side\": null,\n"
    "    \"tif\": \"\",\n"
    "    \"legs\": null,\n"
    "    \"issueTime\": \"2020-01-01T00:00:00Z\",\n"
    "    \"transactionTime\": \"\",\n"
    "    \"orderChainId\": null,\n"
    "    \"quantity\": 0.05,\n"
    "    \"limitPrice\": 2.675,\n"
    "    \"averagePrice\": 1e-05,\n"
    "    \"filledQuantity\": 999999.95,\n"
    "    \"remainingQuantity\": null,\n"
    "    \"rejectReason\": null,\n"
    "    \"timeInForce\": \"GTC\"\n"
    "  }\n"
    "]\n";

TEST(ExportBytes, Csv) { EXPECT_EQ(render_csv(awkward_orders()), kCsv); }

TEST(ExportBytes, Table) { EXPECT_EQ(render_table(awkward_orders()), kTable); }

TEST(ExportBytes, Json) {
  EXPECT_EQ(render_json(awkward_orders()), kJson);
  // An empty list stays on one line, without the break that follows the opening bracket otherwise.
  EXPECT_EQ(render_json({}), "[]\n");
}

// Written in blocks, a long export is still the one text the library's printer gives for the
// whole array.
TEST(ExportBytes, LongJsonIsTheWholeArrayDump) {
  std::vector<Order> orders;
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (int i = 0; i < 400; ++i)
    for (Order& o : awkward_orders()) {
      // A different id per round makes the repeated groups distinguishable, so a block lost,
      // doubled or out of order changes the text.
      o.orderId = std::to_string(i);
      // Must run before the move below, which may leave the order's strings empty.
      array.push_back(to_json(o));
      orders.push_back(std::move(o));
    }
  // The replace handler is needed because the third order holds broken UTF-8, on which the default
  // strict handler throws. The false argument leaves multi-byte characters unescaped.
  std::string whole =
      array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // Guards the comparison below: if the text fitted in one block, it would pass without crossing a
  // block boundary.
  ASSERT_GT(whole.size(), 4 * BlockWriter::kBlock);
  EXPECT_EQ(render_json(orders), whole);
}

}  // namespace
}  // namespace larkdesk::cli
