#include "order_json.hpp"

#include <cmath>
#include <utility>

namespace larkdesk::cli {

namespace {

template <typename T>
nlohmann::ordered_json or_null(const Opt<T>& value) {
  if (!value) return nullptr;
  return *value;
}

std::string dump_pretty(const nlohmann::ordered_json& j) {
  // Invalid UTF-8 in a text is replaced rather than thrown: output must never abort.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json string_or_number_to_json(const Opt<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

nlohmann::ordered_json nan_as_none_to_json(const Opt<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

nlohmann::ordered_json to_json(const OrderLeg& leg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["instrument"] = or_null(leg.instrument);
  j["positionEffect"] = or_null(leg.positionEffect);
  j["price"] = nan_as_none_to_json(leg.price);
  j["legRatio"] = nan_as_none_to_json(leg.legRatio);
  j["quantity"] = nan_as_none_to_json(leg.quantity);
  j["filledQuantity"] = nan_as_none_to_json(leg.filledQuantity);
  j["remainingQuantity"] = nan_as_none_to_json(leg.remainingQuantity);
  j["averagePrice"] = nan_as_none_to_json(leg.averagePrice);
  return j;
}

nlohmann::ordered_json to_json(const Order& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["account"] = or_null(o.account);
  j["orderId"] = string_or_number_to_json(o.orderId);
  j["orderCode"] = or_null(o.orderCode);
  j["version"] = or_null(o.version);
  j["clientOrderId"] = or_null(o.clientOrderId);
  j["actionCode"] = or_null(o.actionCode);
  j["legCount"] = or_null(o.legCount);
  j["type"] = or_null(o.type);
  j["instrument"] = or_null(o.instrument);
  j["status"] = or_null(o.status);
  j["finalStatus"] = or_null(o.finalStatus);
  j["side"] = or_null(o.side);
  j["tif"] = or_null(o.tif);
  if (o.legs) {
    nlohmann::ordered_json legs = nlohmann::ordered_json::array();
    for (const OrderLeg& leg : *o.legs) legs.push_back(to_json(leg));
    j["legs"] = std::move(legs);
  } else {
    j["legs"] = nullptr;
  }
  j["issueTime"] = or_null(o.issueTime);
  j["transactionTime"] = or_null(o.transactionTime);
  j["orderChainId"] = string_or_number_to_json(o.orderChainId);
  j["quantity"] = nan_as_none_to_json(o.quantity);
  j["limitPrice"] = nan_as_none_to_json(o.limitPrice);
  j["averagePrice"] = nan_as_none_to_json(o.averagePrice);
  j["filledQuantity"] = nan_as_none_to_json(o.filledQuantity);
  j["remainingQuantity"] = nan_as_none_to_json(o.remainingQuantity);
  j["rejectReason"] = or_null(o.rejectReason);
  j["timeInForce"] = or_null(o.timeInForce);
  return j;
}

std::string order_json(const Order& order) { return dump_pretty(to_json(order)); }

std::string render_json(const std::vector<Order>& orders) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Order& o : orders) array.push_back(to_json(o));
  return dump_pretty(array) + "\n";
}

}  // namespace larkdesk::cli
