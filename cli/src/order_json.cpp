/*
 * Turns orders into JSON by walking the field tables of Order and OrderLeg, so the keys and their
 * sequence come from those tables. An order's legs are encoded by the leg overload and nested
 * inside it. write_json streams a whole array through a BlockWriter, and render_json collects that
 * same stream into a string.
 */
#include "order_json.hpp"

#include <cmath>
#include <sstream>
#include <type_traits>
#include <utility>

#include "order_render.hpp"

namespace larkdesk::cli {

std::string dump_pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, kOnInvalidUtf8);
}

// JSON has no notation for NaN or infinity. Zero is finite and stays a number.
nlohmann::ordered_json nan_as_none_to_json(const Opt<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

nlohmann::ordered_json to_json(const OrderLeg& leg) {
  // The keys are distinct: appended in order, without the map's search per key.
  nlohmann::ordered_json::object_t j;
  j.reserve(8);
  for_each_order_leg_field([&](const auto& f) {
    const auto& value = leg.*f.member;
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Opt<double>>) {
      j.emplace_back(f.key, nan_as_none_to_json(value));
    } else {
      j.emplace_back(f.key, or_null(value));
    }
  });
  return nlohmann::ordered_json(std::move(j));
}

nlohmann::ordered_json to_json(const Order& o) {
  nlohmann::ordered_json::object_t j;
  j.reserve(24);
  for_each_order_field([&](const auto& f) {
    // Leaves the lambda for this one field; the walk goes on with the next.
    if (!f.exported) return;
    const auto& value = o.*f.member;
    using M = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<M, Opt<double>>) {
      j.emplace_back(f.key, nan_as_none_to_json(value));
    } else if constexpr (std::is_same_v<M, Opt<std::vector<OrderLeg>>>) {
      // Absent legs give null, while a present but empty list gives [].
      if (!value) {
        j.emplace_back(f.key, nullptr);
        return;
      }
      nlohmann::ordered_json legs = nlohmann::ordered_json::array();
      for (const OrderLeg& leg : *value) legs.push_back(to_json(leg));
      j.emplace_back(f.key, std::move(legs));
    } else if constexpr (!std::is_same_v<M, Opt<RawJson>>) {
      // A raw JSON field matches no branch, so it would get no key even if marked as exported.
      j.emplace_back(f.key, or_null(value));
    }
  });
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
  // The early return still prints, because the writer's destructor flushes the buffer.
  if (orders.empty()) {
    b += "[]\n";
    return;
  }
  // Bound to the string `b` itself, which a flush empties but does not replace.
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
      nlohmann::detail::output_adapter<char, std::string>(b), ' ', kOnInvalidUtf8);
  b += "[\n";
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (i != 0) b += ",\n";
    b += "  ";
    // The arguments are pretty printing, no ASCII escaping, an indent step of 2 and a current
    // indent of 2. The serializer does not indent the opening brace, hence the two spaces appended
    // just before.
    serializer.dump(to_json(*orders[i]), true, false, 2, 2);
    writer.maybe_flush();
  }
  b += "\n]\n";
}

}  // namespace larkdesk::cli
