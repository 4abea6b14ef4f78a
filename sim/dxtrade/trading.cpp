// Order side of the simulated platform: pre-check, order entry with fills and rejections,
// cancel, position close and the order-history query.
#include <cmath>

#include "platform.hpp"

namespace dxsim {

using nlohmann::json;

namespace {

// The time an order is filed under in the history: last fill, else last change, else creation.
long long order_time(const json& o) {
  // Keys that are absent or not integers, such as a null lastFillTime, fall through to the next
  // one. With none usable the time is 0, which order_history returns only if its range includes 0.
  for (const char* key : {"lastFillTime", "modifiedTime", "createdTime"})
    if (o.contains(key) && o[key].is_number_integer()) return o[key].get<long long>();
  return 0;
}

// Accepts the text only if stoll consumes all of it: "12ab" stops after 2 of 4 characters and
// gives nothing. Overflowing or non-numeric text makes stoll throw, which also gives nothing.
std::optional<long long> parse_ms(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  size_t used = 0;
  try {
    long long v = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Returns the message for the first problem found, or nothing if the body is usable. precheck and
// place_order convert fields without further type checks, so what they read unconditionally must
// be verified here.
std::optional<std::string> Platform::check_order_body(const json& b) const {
  if (!b.is_object()) return "Order body must be a JSON object";
  for (const char* key : {"accountId", "orderSide", "orderType", "requestId", "timeInForce"})
    if (!b.contains(key) || !b[key].is_string()) return std::string("Missing or invalid ") + key;
  if (!b.contains("quantity") || !b["quantity"].is_number()) return "Missing or invalid quantity";
  // The tests rely on short-circuiting: legs[0] may only be read once legs is known to be a
  // non-empty array. Later legs are not looked at.
  if (!b.contains("legs") || !b["legs"].is_array() || b["legs"].empty() || !b["legs"][0].is_object() ||
      !b["legs"][0].contains("symbol") || !b["legs"][0]["symbol"].is_string())
    return "Missing or invalid legs";
  for (const char* key : {"limitPrice", "stopPrice"})
    if (b.contains(key) && !b[key].is_number()) return std::string("Invalid ") + key;
  std::string side = b["orderSide"];
  if (side != "BUY" && side != "SELL") return "Invalid orderSide";
  if (!find_account(b["accountId"].get<std::string>())) return "Unknown account";
  return std::nullopt;
}

HttpResponse Platform::precheck(const HttpRequest& req) {
  if (s_.failing("precheck-500")) return error(500, "Internal server error");
  json b = json::parse(req.body, nullptr, false);
  if (b.is_discarded()) return error(400, "Malformed JSON");
  if (auto e = check_order_body(b)) return error(400, *e);
  std::string sym = b["legs"][0]["symbol"];
  double qty = std::fabs(b["quantity"].get<double>());
  // Without a limit price the estimate uses the symbol's last price.
  double px = b.contains("limitPrice") ? b["limitPrice"].get<double>() : price_of(sym)["last"].get<double>();
  const json& m = data_of(b["accountId"]).metrics;
  double bp = m.contains("stockBuyingPower") && m["stockBuyingPower"].is_number()
                  ? m["stockBuyingPower"].get<double>()
                  : 0.0;
  // The side plays no part, so a SELL lowers buying power like a BUY. With 10000 available, 100
  // shares at 25.5 give an effect of -2550 and a resultingBP of 7450.
  double effect = -qty * px;
  return ok_json(json{{"resultingBP", bp + effect},
                      {"estimatedBPEffect", effect},
                      {"metrics", {{"potentialDayTrader", false}}}});
}

// Malformed bodies get a 400 and leave no trace. Once check_order_body passes, the order takes an
// id and is recorded even if refused, so a client learns of a refusal from the status and the
// pushed messages.
HttpResponse Platform::place_order(const HttpRequest& req) {
  json b = json::parse(req.body, nullptr, false);
  if (b.is_discarded()) return error(400, "Malformed JSON");
  if (auto e = check_order_body(b)) return error(400, *e);
  const std::string account = b["accountId"];
  const std::string sym = b["legs"][0]["symbol"];
  const std::string type = b["orderType"];
  const std::string side = b["orderSide"];
  double qty = std::fabs(b["quantity"].get<double>());
  long long id = next_order_id_++;
  long long now = now_ms();

  // Refusals the platform reports as a rejected order plus a trade-log message.
  std::string reason;
  // The first matching test supplies the reason. The scenario's reject_symbols comes first, so its
  // text wins even for a symbol that is not a known instrument. The quantity limit is inclusive:
  // with a maximum of 1000000, exactly 1000000 passes and 1000001 is refused.
  if (s_.reject_symbols.contains(sym)) reason = s_.reject_symbols[sym].get<std::string>();
  else if (!instrument(sym)) reason = "Unknown instrument " + sym;
  else if (qty <= 0) reason = "Quantity must be positive";
  else if (qty > static_cast<double>(s_.max_order_quantity))
    reason = "Quantity exceeds the maximum of " + std::to_string(s_.max_order_quantity);
  else if ((type == "LIMIT" || type == "STOP_LIMIT") && !b.contains("limitPrice"))
    reason = "Limit price is required";
  else if ((type == "STOP_MARKET" || type == "STOP_LIMIT") && !b.contains("stopPrice"))
    reason = "Stop price is required";
  else if (type != "MARKET" && type != "LIMIT" && type != "STOP_MARKET" && type != "STOP_LIMIT")
    reason = "Unsupported order type " + type;

  json leg = {{"instrument", sym},
              {"positionEffect", b["legs"][0].value("positionEffect", "OPENING")},
              {"price", b.contains("limitPrice") ? b["limitPrice"] : json(nullptr)},
              {"legRatio", 1.0},
              {"quantity", qty},
              {"filledQuantity", 0.0},
              {"remainingQuantity", qty},
              {"averagePrice", nullptr}};
  // Only the order's top-level quantity carries the side as a sign. A SELL of 100 has quantity
  // -100, while remainingQuantity and the leg's quantity stay 100.
  json o = {{"account", account},
            {"orderId", id},
            {"orderCode", "SIM" + std::to_string(id)},
            {"version", 1},
            {"clientOrderId", b["requestId"]},
            {"legCount", 1},
            {"type", type},
            {"instrument", sym},
            {"status", "WORKING"},
            {"finalStatus", false},
            {"side", side},
            {"timeInForce", b["timeInForce"]},
            {"legs", json::array({leg})},
            {"orderChainId", id},
            {"quantity", side == "SELL" ? -qty : qty},
            {"filledQuantity", 0.0},
            {"remainingQuantity", qty},
            {"createdTime", now},
            {"modifiedTime", now}};
  // An absent price leaves the key out of the order, whereas the leg's price is then null.
  if (b.contains("limitPrice")) o["limitPrice"] = b["limitPrice"];
  if (b.contains("stopPrice")) o["stopPrice"] = b["stopPrice"];

  AccountData& d = data_of(account);
  json aid = account_id_value(account);
  if (!reason.empty()) {
    o["status"] = "REJECTED";
    o["finalStatus"] = true;
    o["rejectReason"] = reason;
    // Rejected orders are kept too, so order_history returns them, filed under modifiedTime
    // because they have no fill time.
    d.history.push_back(o);
    json log = json::array({{{"messageCategory", "TRADE_LOG"},
                             {"timestamp", now},
                             {"parametersTO",
                              {{"orderStatus", "REJECTED"},
                               {"rejectReason", reason},
                               {"symbol", sym},
                               {"orderKey", o["orderCode"]}}}}});
    push({envelope("ORDERS", aid, json::array({o})), envelope("MESSAGE", aid, log)});
    return ok_json(json{{"orderId", id}, {"orderChainId", id}, {"requestId", b["requestId"]},
                        {"status", "REJECTED"}});
  }
  // A market order fills completely at once at the last price and goes straight to the history.
  // The other types join the working orders, where cancel_order looks for them.
  if (type == "MARKET") {
    double px = price_of(sym)["last"].get<double>();
    o["status"] = "COMPLETED";
    o["finalStatus"] = true;
    o["filledQuantity"] = qty;
    o["remainingQuantity"] = 0.0;
    o["averagePrice"] = px;
    o["lastFillTime"] = now;
    // The order holds its own copy of the leg, so the fill has to be written there; changing the
    // local leg would no longer reach the client.
    o["legs"][0]["filledQuantity"] = qty;
    o["legs"][0]["remainingQuantity"] = 0.0;
    o["legs"][0]["averagePrice"] = px;
    d.history.push_back(o);
    // Must run before the push, which sends the account's whole position list and would otherwise
    // show it without this fill.
    apply_fill(account, sym, side == "SELL" ? -qty : qty, px);
    push({envelope("ORDERS", aid, json::array({o})), envelope("POSITIONS", aid, d.positions)});
  } else {
    d.orders.push_back(o);
    push({envelope("ORDERS", aid, json::array({o}))});
  }
  return ok_json(json{{"orderId", id}, {"orderChainId", id}, {"requestId", b["requestId"]},
                      {"status", o["status"]}});
}

// Nets the signed quantity into the position of the same symbol, or opens one. From 100 long,
// selling 40 leaves 60, selling 100 removes the entry, and selling 150 turns the same entry into
// -50.
void Platform::apply_fill(const std::string& account, const std::string& symbol, double signed_qty,
                          double price) {
  AccountData& d = data_of(account);
  for (size_t i = 0; i < d.positions.size(); ++i) {
    json& p = d.positions[i];
    if (p.value("symbol", "") != symbol) continue;
    double q = p.value("quantity", 0.0) + signed_qty;
    // Fractional quantities rarely cancel exactly in binary: 0.3 - 0.1 - 0.2 leaves about
    // -2.8e-17, which an exact test for zero would keep as a position.
    if (std::fabs(q) < 1e-9) {
      d.positions.erase(i);
      return;
    }
    p["quantity"] = q;
    p["modifiedTime"] = now_ms();
    return;
  }
  const json* ins = instrument(symbol);
  long long now = now_ms();
  // Position codes come from the order counter, so they don't collide with order ids handed out
  // here. The code is stored as text because close_position accepts only a string.
  json key = {{"instrumentId", ins && ins->contains("id") ? (*ins)["id"] : json(nullptr)},
              {"positionCode", std::to_string(next_order_id_++)}};
  // Costs follow the sign of the quantity: selling 10 at 50 opens quantity -10 with cost -500,
  // while costBasis stays 50.
  d.positions.push_back({{"uid", key["positionCode"]},
                         {"accountId", account},
                         {"positionKey", key},
                         {"quantity", signed_qty},
                         {"cost", signed_qty * price},
                         {"costBasis", price},
                         {"openCost", signed_qty * price},
                         {"marginRate", 0.25},
                         {"time", now},
                         {"modifiedTime", now},
                         {"userLogin", s_.username},
                         {"takeProfit", nullptr},
                         {"stopLoss", nullptr},
                         {"symbol", symbol}});
}

// Only working orders can be cancelled; a filled, rejected or already cancelled one is found only
// in the history and answers 404.
HttpResponse Platform::cancel_order(const Target& t) {
  auto account = t.get("accountId");
  auto chain = t.get("orderChainId");
  if (!account || !chain) return error(400, "Missing accountId or orderChainId");
  if (!find_account(*account)) return error(404, "Account not found");
  AccountData& d = data_of(*account);
  for (size_t i = 0; i < d.orders.size(); ++i) {
    // A copy, not a reference, because the order is still changed, filed and pushed after its
    // entry is erased.
    json o = d.orders[i];
    // The id is a JSON number in orders made here but text in the request, so both are compared as
    // text: 1001 matches "1001".
    if (id_text(o.value("orderChainId", json(nullptr))) != *chain) continue;
    o["status"] = "CANCELLED";
    o["finalStatus"] = true;
    o["modifiedTime"] = now_ms();
    o["version"] = o.value("version", 1) + 1;
    d.orders.erase(i);
    d.history.push_back(o);
    push({envelope("ORDERS", account_id_value(*account), json::array({o}))});
    return ok_json(json{{"orderChainId", o["orderChainId"]}, {"status", "CANCELLED"}});
  }
  return error(404, "Order not found");
}

// Closes the whole position by its positionCode, recording an opposite market order filled at the
// last price. There is no partial close.
HttpResponse Platform::close_position(const HttpRequest& req) {
  json b = json::parse(req.body, nullptr, false);
  if (b.is_discarded() || !b.is_object() || !b.contains("positionKey") || !b["positionKey"].is_object())
    return error(400, "Expected a JSON object with \"positionKey\"");
  const json& key = b["positionKey"];
  if (!key.contains("positionCode") || !key["positionCode"].is_string())
    return error(400, "Missing positionCode");
  // A key without a string accountId refers to the current account.
  std::string account = key.contains("accountId") && key["accountId"].is_string()
                            ? key["accountId"].get<std::string>()
                            : s_.current_account;
  if (!find_account(account)) return error(404, "Account not found");
  AccountData& d = data_of(account);
  const std::string code = key["positionCode"];
  for (size_t i = 0; i < d.positions.size(); ++i) {
    const json& p = d.positions[i];
    if (!p.contains("positionKey") || id_text(p["positionKey"].value("positionCode", json(nullptr))) != code)
      continue;
    // Symbol and quantity must be read before the erase below, since p refers to the entry being
    // removed.
    std::string sym = p.value("symbol", key.value("symbol", ""));
    double qty = p.value("quantity", 0.0);
    double px = price_of(sym)["last"].get<double>();
    long long id = next_order_id_++, now = now_ms();
    // The closing order reverses the sign: a long 100 becomes a SELL with quantity -100, a short
    // of -30 a BUY with quantity 30. filledQuantity is unsigned in both cases.
    json o = {{"account", account},      {"orderId", id},
              {"orderCode", "SIM" + std::to_string(id)},
              {"version", 1},            {"type", "MARKET"},
              {"instrument", sym},       {"status", "COMPLETED"},
              {"finalStatus", true},     {"side", qty < 0 ? "BUY" : "SELL"},
              {"timeInForce", "DAY"},    {"orderChainId", id},
              {"quantity", -qty},        {"filledQuantity", std::fabs(qty)},
              {"remainingQuantity", 0.0}, {"averagePrice", px},
              {"createdTime", now},      {"modifiedTime", now},
              {"lastFillTime", now}};
    // Erased before the push, so clients see the closed position by its absence from the list.
    d.positions.erase(i);
    d.history.push_back(o);
    json aid = account_id_value(account);
    push({envelope("POSITIONS", aid, d.positions), envelope("ORDERS", aid, json::array({o}))});
    return ok_json(json{{"status", "OK"}, {"orderId", id}});
  }
  return error(404, "Position not found");
}

// The orders travel over the push channels, not in the response, whose body stays empty. Range
// errors are reported before the history-500 switch is consulted, so a bad range still gives 400
// with it on.
HttpResponse Platform::order_history(const Target& t) {
  auto from = parse_ms(t.get("from"));
  auto to = parse_ms(t.get("to"));
  if (!from || !to) return error(400, "from and to must be integers (milliseconds)");
  if (s_.failing("history-500")) return error(500, "History service unavailable");
  const std::string& cur = s_.current_account;
  if (!find_account(cur)) return error(404, "No current account");
  const AccountData& d = data_of(cur);
  json out = json::array();
  // Finished orders come first, then working ones; the result is not sorted by time.
  for (const json* list : {&d.history, &d.orders})
    for (const json& o : *list) {
      long long ts = order_time(o);
      // Both ends are inclusive, so an order stamped exactly at from or to is returned.
      if (ts >= *from && ts <= *to) out.push_back(o);
    }
  // Sent even when nothing matched, so a client waiting for the result gets an empty list.
  push({envelope("ORDERS", account_id_value(cur), out)});
  HttpResponse r;
  r.body = "";
  return r;
}

}  // namespace dxsim
