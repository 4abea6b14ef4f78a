/*
 * Text is put together in layers: a record builder turns an index into one JSON object, list_of or
 * a single record supplies a body, envelope wraps it with a type and account, and prefixed joins
 * the envelopes into a frame. The output depends on no clock or random source, so each call gives
 * the same bytes. Nothing is escaped, so inserted text must already be valid JSON and free of '|',
 * at which the bare-parse baseline cuts the frame.
 */
#pragma once
// Atmosphere frames of the kinds a live push channel carries, built for the benchmarks.

#include <string>
#include <string_view>
#include <vector>

namespace larkdesk::bench {

// The index varies only the ids, the code and the modified time: 7 gives order 900007, code OC7
// and a time ending in 007.
inline std::string order_json(int i) {
  return R"({"account":"1001234","orderId":)" + std::to_string(900000 + i) + R"(,"orderCode":"OC)" +
         std::to_string(i) +
         R"(","version":3,"type":"LIMIT","instrument":"AAPL","status":"WORKING","side":"BUY",)"
         R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,)"
         R"("legRatio":1,"quantity":100,"filledQuantity":0,"remainingQuantity":100}],)"
         R"("orderChainId":)" +
         std::to_string(900000 + i) + R"(,"createdTime":1700000000000,"modifiedTime":)" +
         std::to_string(1700000100000 + i) + "}";
}

// Prices join a whole number to a literal fraction, so no floating-point formatting is involved: 7
// gives bid 107.25, ask 107.5 and the midpoint 107.375 as mark.
inline std::string quote_json(int i) {
  return R"({"symbol":"SYM)" + std::to_string(i) + R"(","bid":)" + std::to_string(100 + i) +
         R"(.25,"ask":)" + std::to_string(100 + i) + R"(.5,"markPrice":)" +
         std::to_string(100 + i) + R"(.375,"date":)" + std::to_string(1700000000000 + i) + "}";
}

// Symbols follow quote_json's SYM numbering, so position 2 and quote 2 share SYM2.
inline std::string position_json(int i) {
  return R"({"uid":"P)" + std::to_string(i) +
         R"(","accountId":"1001234","positionKey":{"instrumentId":)" + std::to_string(3000 + i) +
         R"(,"positionCode":"PC)" + std::to_string(i) +
         R"("},"quantity":100,"cost":18725.5,"costBasis":187.255,"openCost":18725.5,)"
         R"("marginRate":0.25,"time":1700000000000,"modifiedTime":1700000100000,)"
         R"("userLogin":"trader","takeProfit":null,"stopLoss":null,"symbol":"SYM)" +
         std::to_string(i) + R"("})";
}

inline std::string short_locate_json(int i) {
  // The requested quantity grows with the index while 500 stay available, so from index 5 (600
  // requested) the request exceeds the offer.
  return R"({"id":"SL)" + std::to_string(i) + R"(","symbol":"GME","requestedQuantity":)" +
         std::to_string(100 * (i + 1)) +
         R"(,"destination":"LOCATE1","status":"QUOTED","availableQuantity":500,)"
         R"("ratePerShare":0.02,"totalCost":10.0,"expirationTime":1700000300000,)"
         R"("createdTime":)" +
         std::to_string(1700000000000 + i) + "}";
}

template <typename F>
std::string list_of(int n, F item) {
  std::string body = "[";
  // The comma goes before every item but the first, so n = 0 yields a valid "[]".
  for (int i = 0; i < n; ++i) body += (i ? "," : "") + item(i);
  return body + "]";
}

inline std::string envelope(std::string_view type, std::string_view body) {
  return R"({"type":")" + std::string(type) + R"(","accountId":"1001234","body":)" +
         std::string(body) + "}";
}

/// Messages joined as the platform sends them: "len|msg|len|msg".
inline std::string prefixed(const std::vector<std::string>& messages) {
  std::string frame;
  for (const std::string& m : messages) {
    if (!frame.empty()) frame += "|";
    // The prefix counts bytes of the message alone, without the bars: "ab" and "c" become
    // "2|ab|1|c", with no bar at the end.
    frame += std::to_string(m.size()) + "|" + m;
  }
  return frame;
}

inline std::string quotes_frame() {
  std::vector<std::string> messages;
  // The offset m * 20 keeps the symbols distinct across messages, SYM0 to SYM199.
  for (int m = 0; m < 10; ++m)
    messages.push_back(
        envelope("QUOTE", list_of(20, [m](int i) { return quote_json(m * 20 + i); })));
  return prefixed(messages);
}

inline std::string orders_frame() {
  return prefixed({envelope("ORDERS", list_of(500, order_json))});
}

inline std::string positions_frame() {
  return prefixed({envelope("POSITIONS", list_of(100, position_json))});
}

inline std::string short_locate_frame() {
  std::vector<std::string> messages;
  for (int i = 0; i < 20; ++i)
    messages.push_back(envelope("SHORT_LOCATE_UPDATE", short_locate_json(i)));
  return prefixed(messages);
}

/// What a busy channel carries in one text message: the tracking id, then quotes, metrics,
/// a few orders and positions and a locate update, each with its length prefix.
inline std::string mixed_frame() {
  std::vector<std::string> messages;
  for (int m = 0; m < 4; ++m) {
    messages.push_back(envelope("QUOTE", list_of(5, [m](int i) { return quote_json(m * 5 + i); })));
    messages.push_back(
        envelope("ACCOUNT_METRICS",
                 R"({"allMetrics":{"availableFunds":50000.5,"openPl":12.25,"equity":100000.75,)"
                 R"("stockBuyingPower":200000,"dayClosedPl":-5.5}})"));
    // Orders and positions restart at index 0 in each round, so the same ids come four times,
    // while quotes and locates advance with m.
    messages.push_back(envelope("ORDERS", list_of(5, order_json)));
    messages.push_back(envelope("POSITIONS", list_of(3, position_json)));
    messages.push_back(envelope("SHORT_LOCATE_UPDATE", short_locate_json(m)));
  }
  // The tracking id stands first and carries no length prefix.
  return "c0ffee00-1234-5678-9abc-def012345678|" + prefixed(messages);
}

/// The platform's first message: the accounts, the current one among them.
inline std::string accounts_frame() {
  // One object serves as both the current account and the only available one, so the two cannot
  // disagree.
  const std::string account =
      R"({"id":"1001234","accountCode":"PAPER1","paperMoney":true,"cashType":"MARGIN",)"
      R"("tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"})";
  return prefixed({envelope("ACCOUNTS", R"({"currentAccount":)" + account +
                                            R"(,"availableAccounts":[)" + account + "]}")});
}

}  // namespace larkdesk::bench
