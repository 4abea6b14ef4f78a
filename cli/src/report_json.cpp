/*
 * Builds JSON text from the application state and from lookup results. The exported functions fill
 * ordered_json values, which keep keys in the order they are first assigned, so the order of the
 * assignments is the order in the output. The finished value goes through json_document, except in
 * error_json_line, which puts its single line together by hand. status_json shares its arrays with
 * positions_json and orders_json and its account object with accounts_json, so a key changed in
 * one of those helpers changes in both documents.
 */
#include "report_json.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "lookup.hpp"
#include "order_json.hpp"
#include "reports.hpp"

namespace larkdesk::cli {

namespace {

using OrderedJson = nlohmann::ordered_json;

std::string json_document(const OrderedJson& j) { return dump_pretty(j) + "\n"; }

/// A time the record holds as ISO text; empty when it is not known.
OrderedJson json_time(const std::string& iso) {
  // nullptr converts to JSON null; without this test an unknown time would come out as the string
  // "".
  if (iso.empty()) return nullptr;
  return iso;
}

OrderedJson account_json(const Account& a) {
  OrderedJson j = OrderedJson::object();
  j["id"] = a.id;
  j["accountCode"] = or_null(a.account_code);
  // paper_or_live returns a const char*, so one side has to be a string_view for the characters to
  // be compared and not the addresses. An absent flag gives "Live" and so false.
  j["paper"] = paper_or_live(a) == std::string_view("Paper");
  j["currency"] = or_null(a.currency);
  j["tradeAssetTypes"] = or_null(a.trade_asset_types);
  return j;
}

// A value that is absent keeps its key here, while the text report leaves out the line of an
// absent metric.
OrderedJson metrics_json(const AccountMetrics& m) {
  OrderedJson j = OrderedJson::object();
  j["availableFunds"] = nan_as_none_to_json(m.availableFunds);
  j["openPl"] = nan_as_none_to_json(m.openPl);
  j["equity"] = nan_as_none_to_json(m.equity);
  j["initialMargin"] = nan_as_none_to_json(m.initialMargin);
  j["maintenanceMargin"] = nan_as_none_to_json(m.maintenanceMargin);
  j["netLiquidation"] = nan_as_none_to_json(m.netLiquidation);
  j["cashWithoutLoan"] = nan_as_none_to_json(m.cashWithoutLoan);
  j["stockBuyingPower"] = nan_as_none_to_json(m.stockBuyingPower);
  j["settledFunds"] = nan_as_none_to_json(m.settledFunds);
  j["dayClosedPl"] = nan_as_none_to_json(m.dayClosedPl);
  j["dayNetPl"] = nan_as_none_to_json(m.dayNetPl);
  j["dayOpenPl"] = nan_as_none_to_json(m.dayOpenPl);
  return j;
}

OrderedJson positions_array(const AppState& state) {
  // Created as an array on purpose: a default-constructed value is null, and a state without
  // positions has to give [].
  OrderedJson list = OrderedJson::array();
  for (const Position& p : state.positions) {
    OrderedJson j = OrderedJson::object();
    j["symbol"] = or_null(position_symbol(p));
    j["quantity"] = nan_as_none_to_json(p.quantity);
    j["cost"] = nan_as_none_to_json(p.cost);
    j["costBasis"] = nan_as_none_to_json(p.costBasis);
    list.push_back(std::move(j));
  }
  return list;
}

OrderedJson orders_array(const AppState& state) {
  OrderedJson list = OrderedJson::array();
  for (const Order& o : state.orders) {
    OrderedJson j = OrderedJson::object();
    j["orderId"] = or_null(o.orderId);
    j["instrument"] = or_null(o.instrument);
    j["side"] = or_null(o.side);
    j["type"] = or_null(o.type);
    // Taken from the first leg where it has one: a leg of 100 in an order of 300 prints 100. Where
    // the table prints an absent quantity as 0.0, this gives null.
    j["quantity"] = nan_as_none_to_json(order_quantity(o));
    j["price"] = nan_as_none_to_json(order_price(o));
    j["status"] = or_null(o.status);
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace

std::string status_json(const AppState& state) {
  OrderedJson j = OrderedJson::object();
  // The key is written with null when there is no current account, so scripts find the same four
  // keys in either case.
  j["account"] = state.account ? account_json(*state.account) : OrderedJson(nullptr);
  j["metrics"] = state.metrics ? metrics_json(*state.metrics) : OrderedJson(nullptr);
  j["positions"] = positions_array(state);
  j["orders"] = orders_array(state);
  return json_document(j);
}

std::string positions_json(const AppState& state) { return json_document(positions_array(state)); }

std::string orders_json(const AppState& state) { return json_document(orders_array(state)); }

std::string accounts_json(const AppState& state) {
  OrderedJson list = OrderedJson::array();
  for (const Account& a : state.accounts) {
    OrderedJson j = account_json(a);
    // Compared by id, since state.account is a separate object from the list's elements. Without a
    // current account this is false for each element.
    j["current"] = state.account && state.account->id == a.id;
    list.push_back(std::move(j));
  }
  return json_document(list);
}

std::string destinations_json(const AppState& state) {
  // Parentheses matter here: with braces the JSON library can take the argument as a one-element
  // list and wrap it in a second array.
  return json_document(OrderedJson(state.short_locate_destinations));
}

std::string locate_list_json(const AppState& state) {
  OrderedJson list = OrderedJson::array();
  for (const ShortLocateRequest& r : state.short_locate_requests) {
    const Opt<ShortLocateQuote>& q = r.quote;
    OrderedJson j = OrderedJson::object();
    j["id"] = r.id;
    j["symbol"] = r.symbol;
    j["destination"] = r.destination;
    j["quantity"] = r.quantity;
    j["status"] = to_string(r.status);
    j["createdAt"] = json_time(r.created_at);
    j["availableQuantity"] = q ? OrderedJson(q->available_quantity) : OrderedJson(nullptr);
    j["ratePerShare"] = q ? nan_as_none_to_json(q->rate_per_share) : OrderedJson(nullptr);
    j["totalCost"] = q ? nan_as_none_to_json(q->total_cost) : OrderedJson(nullptr);
    j["expiresAt"] = q ? json_time(q->expires_at) : OrderedJson(nullptr);
    list.push_back(std::move(j));
  }
  return json_document(list);
}

std::string lookup_json(const std::vector<LookupResult>& results) {
  OrderedJson list = OrderedJson::array();
  for (const LookupResult& r : results) {
    const SymbolSuggest& s = r.suggest;
    // These three pointers form a chain: no instrument means no borrow text, and no borrow text
    // means no class. They refer to data that outlives the loop body.
    const Instrument* i = r.instrument ? &*r.instrument : nullptr;
    const std::string* borrow = i ? borrow_field(*i) : nullptr;
    const char* cls = borrow ? borrow_class(*borrow) : nullptr;
    OrderedJson j = OrderedJson::object();
    j["query"] = r.query;
    j["symbol"] = s.symbol ? *s.symbol : r.query;
    j["description"] = or_null(s.description);
    j["type"] = or_null(s.type);
    j["exchange"] = or_null(s.exchange);
    // cls can be null while borrow is not: an unrecognised text gives "borrow" null and still
    // appears in "borrowValue". The test also keeps a null char pointer from being turned into a
    // string.
    j["borrow"] = cls ? OrderedJson(cls) : OrderedJson(nullptr);
    j["borrowValue"] = or_null(borrow);
    j["quantityIncrement"] = i ? nan_as_none_to_json(i->quantityIncrement) : OrderedJson(nullptr);
    j["priceIncrement"] = i ? nan_as_none_to_json(i->priceIncrement) : OrderedJson(nullptr);
    j["multiplier"] = i ? nan_as_none_to_json(i->multiplier) : OrderedJson(nullptr);
    j["marketOpen"] = i ? or_null(i->open) : OrderedJson(nullptr);
    list.push_back(std::move(j));
  }
  return json_document(list);
}

// The indent of -1 makes the writer use no line breaks, and the false leaves non-ASCII characters
// unescaped. For example, the message no "x" with status 2 gives {"error": "no \"x\"", "status":
// 2}.
std::string error_json_line(std::string_view message, int status) {
  // Spaced as people write it; the message escaped by the writer, so it stays one line.
  return "{\"error\": " + OrderedJson(std::string(message)).dump(-1, ' ', false, kOnInvalidUtf8) +
         ", \"status\": " + std::to_string(status) + "}";
}

}  // namespace larkdesk::cli
