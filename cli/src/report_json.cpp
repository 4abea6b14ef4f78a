#include "report_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "lookup.hpp"
#include "reports.hpp"

namespace larkdesk::cli {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Bytes that are not UTF-8 become U+FFFD instead of an exception: a report never aborts.
constexpr auto kReportTextOnInvalidUtf8 = OrderedJson::error_handler_t::replace;

std::string json_document(const OrderedJson& j) {
  return j.dump(2, ' ', false, kReportTextOnInvalidUtf8) + "\n";
}

OrderedJson json_number(const Opt<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

OrderedJson json_text(const Opt<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

OrderedJson json_text(const OptText& value) {
  if (!value) return nullptr;
  return std::string(*value);
}

OrderedJson json_text(const std::string* value) {
  if (!value) return nullptr;
  return *value;
}

/// A time the record holds as ISO text; empty when it is not known.
OrderedJson json_time(const std::string& iso) {
  if (iso.empty()) return nullptr;
  return iso;
}

OrderedJson account_json(const Account& a) {
  OrderedJson j = OrderedJson::object();
  j["id"] = a.id;
  j["accountCode"] = json_text(a.account_code);
  j["paper"] = paper_or_live(a) == std::string_view("Paper");
  j["currency"] = json_text(a.currency);
  j["tradeAssetTypes"] =
      a.trade_asset_types ? OrderedJson(*a.trade_asset_types) : OrderedJson(nullptr);
  return j;
}

OrderedJson metrics_json(const AccountMetrics& m) {
  OrderedJson j = OrderedJson::object();
  j["availableFunds"] = json_number(m.availableFunds);
  j["openPl"] = json_number(m.openPl);
  j["equity"] = json_number(m.equity);
  j["initialMargin"] = json_number(m.initialMargin);
  j["maintenanceMargin"] = json_number(m.maintenanceMargin);
  j["netLiquidation"] = json_number(m.netLiquidation);
  j["cashWithoutLoan"] = json_number(m.cashWithoutLoan);
  j["stockBuyingPower"] = json_number(m.stockBuyingPower);
  j["settledFunds"] = json_number(m.settledFunds);
  j["dayClosedPl"] = json_number(m.dayClosedPl);
  j["dayNetPl"] = json_number(m.dayNetPl);
  j["dayOpenPl"] = json_number(m.dayOpenPl);
  return j;
}

OrderedJson positions_array(const AppState& state) {
  OrderedJson list = OrderedJson::array();
  for (const Position& p : state.positions) {
    OrderedJson j = OrderedJson::object();
    j["symbol"] = json_text(position_symbol(p));
    j["quantity"] = json_number(p.quantity);
    j["cost"] = json_number(p.cost);
    j["costBasis"] = json_number(p.costBasis);
    list.push_back(std::move(j));
  }
  return list;
}

OrderedJson orders_array(const AppState& state) {
  OrderedJson list = OrderedJson::array();
  for (const Order& o : state.orders) {
    OrderedJson j = OrderedJson::object();
    j["orderId"] = json_text(o.orderId);
    j["instrument"] = json_text(o.instrument);
    j["side"] = json_text(o.side);
    j["type"] = json_text(o.type);
    j["quantity"] = json_number(order_quantity(o));
    j["price"] = json_number(order_price(o));
    j["status"] = json_text(o.status);
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace

std::string status_json(const AppState& state) {
  OrderedJson j = OrderedJson::object();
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
    j["current"] = state.account && state.account->id == a.id;
    list.push_back(std::move(j));
  }
  return json_document(list);
}

std::string destinations_json(const AppState& state) {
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
    j["ratePerShare"] = q ? json_number(q->rate_per_share) : OrderedJson(nullptr);
    j["totalCost"] = q ? json_number(q->total_cost) : OrderedJson(nullptr);
    j["expiresAt"] = q ? json_time(q->expires_at) : OrderedJson(nullptr);
    list.push_back(std::move(j));
  }
  return json_document(list);
}

std::string lookup_json(const std::vector<LookupResult>& results) {
  OrderedJson list = OrderedJson::array();
  for (const LookupResult& r : results) {
    const SymbolSuggest& s = r.suggest;
    const Instrument* i = r.instrument ? &*r.instrument : nullptr;
    const std::string* borrow = i ? borrow_field(*i) : nullptr;
    const char* cls = borrow ? borrow_class(*borrow) : nullptr;
    OrderedJson j = OrderedJson::object();
    j["query"] = r.query;
    j["symbol"] = s.symbol ? *s.symbol : r.query;
    j["description"] = json_text(s.description);
    j["type"] = json_text(s.type);
    j["exchange"] = json_text(s.exchange);
    j["borrow"] = cls ? OrderedJson(cls) : OrderedJson(nullptr);
    j["borrowValue"] = json_text(borrow);
    j["quantityIncrement"] = i ? json_number(i->quantityIncrement) : OrderedJson(nullptr);
    j["priceIncrement"] = i ? json_number(i->priceIncrement) : OrderedJson(nullptr);
    j["multiplier"] = i ? json_number(i->multiplier) : OrderedJson(nullptr);
    j["marketOpen"] = i && i->open ? OrderedJson(*i->open) : OrderedJson(nullptr);
    list.push_back(std::move(j));
  }
  return json_document(list);
}

std::string error_json_line(std::string_view message, int status) {
  // Spaced as people write it; the message escaped by the writer, so it stays one line.
  return "{\"error\": " +
         OrderedJson(std::string(message)).dump(-1, ' ', false, kReportTextOnInvalidUtf8) +
         ", \"status\": " + std::to_string(status) + "}";
}

}  // namespace larkdesk::cli
