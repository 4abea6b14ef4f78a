#include "order_json.hpp"

#include <cmath>
#include <sstream>
#include <utility>

#include "order_render.hpp"

namespace larkdesk::cli {

namespace {

/// A std::optional or an OptText: its value, or null.
template <typename Optional>
nlohmann::ordered_json or_null(const Optional& value) {
  if (!value) return nullptr;
  return *value;
}

// Invalid UTF-8 in a text is replaced rather than thrown: output must never abort.
constexpr auto kOnInvalidUtf8 = nlohmann::ordered_json::error_handler_t::replace;

std::string dump_pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, kOnInvalidUtf8);
}

}  // namespace

nlohmann::ordered_json string_or_number_to_json(const OptText& value) { return or_null(value); }

nlohmann::ordered_json nan_as_none_to_json(const Opt<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

nlohmann::ordered_json to_json(const OrderLeg& leg) {
  // The keys are distinct: appended in order, without the map's search per key.
  nlohmann::ordered_json::object_t j;
  j.reserve(8);
  j.emplace_back("instrument", or_null(leg.instrument));
  j.emplace_back("positionEffect", or_null(leg.positionEffect));
  j.emplace_back("price", nan_as_none_to_json(leg.price));
  j.emplace_back("legRatio", nan_as_none_to_json(leg.legRatio));
  j.emplace_back("quantity", nan_as_none_to_json(leg.quantity));
  j.emplace_back("filledQuantity", nan_as_none_to_json(leg.filledQuantity));
  j.emplace_back("remainingQuantity", nan_as_none_to_json(leg.remainingQuantity));
  j.emplace_back("averagePrice", nan_as_none_to_json(leg.averagePrice));
  return nlohmann::ordered_json(std::move(j));
}

nlohmann::ordered_json to_json(const Order& o) {
  nlohmann::ordered_json::object_t j;
  j.reserve(24);
  j.emplace_back("account", or_null(o.account));
  j.emplace_back("orderId", string_or_number_to_json(o.orderId));
  j.emplace_back("orderCode", or_null(o.orderCode));
  j.emplace_back("version", or_null(o.version));
  j.emplace_back("clientOrderId", or_null(o.clientOrderId));
  j.emplace_back("actionCode", or_null(o.actionCode));
  j.emplace_back("legCount", or_null(o.legCount));
  j.emplace_back("type", or_null(o.type));
  j.emplace_back("instrument", or_null(o.instrument));
  j.emplace_back("status", or_null(o.status));
  j.emplace_back("finalStatus", or_null(o.finalStatus));
  j.emplace_back("side", or_null(o.side));
  j.emplace_back("tif", or_null(o.tif));
  if (o.legs) {
    nlohmann::ordered_json legs = nlohmann::ordered_json::array();
    for (const OrderLeg& leg : *o.legs) legs.push_back(to_json(leg));
    j.emplace_back("legs", std::move(legs));
  } else {
    j.emplace_back("legs", nullptr);
  }
  j.emplace_back("issueTime", or_null(o.issueTime));
  j.emplace_back("transactionTime", or_null(o.transactionTime));
  j.emplace_back("orderChainId", string_or_number_to_json(o.orderChainId));
  j.emplace_back("quantity", nan_as_none_to_json(o.quantity));
  j.emplace_back("limitPrice", nan_as_none_to_json(o.limitPrice));
  j.emplace_back("averagePrice", nan_as_none_to_json(o.averagePrice));
  j.emplace_back("filledQuantity", nan_as_none_to_json(o.filledQuantity));
  j.emplace_back("remainingQuantity", nan_as_none_to_json(o.remainingQuantity));
  j.emplace_back("rejectReason", or_null(o.rejectReason));
  j.emplace_back("timeInForce", or_null(o.timeInForce));
  return nlohmann::ordered_json(std::move(j));
}

std::string order_json(const Order& order) { return dump_pretty(to_json(order)); }

std::string render_json(const std::vector<Order>& orders) {
  std::ostringstream out;
  write_json(out, order_pointers(orders));
  return std::move(out).str();
}

void write_json(std::ostream& out, std::span<const Order* const> orders) {
  // The array as the library's own pretty printer writes it, element by element: the same
  // serializer writes each order at the array's indent, the array's frame is written here.
  BlockWriter writer(out);
  std::string& b = writer.buffer();
  if (orders.empty()) {
    b += "[]\n";
    return;
  }
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
      nlohmann::detail::output_adapter<char, std::string>(b), ' ', kOnInvalidUtf8);
  b += "[\n";
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (i != 0) b += ",\n";
    b += "  ";
    serializer.dump(to_json(*orders[i]), true, false, 2, 2);
    writer.maybe_flush();
  }
  b += "\n]\n";
}

}  // namespace larkdesk::cli
