#pragma once
// The JSON form of orders in the `order-history` export and the `probe-history` diagnostic, and
// the value encodings every JSON output shares.

#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "types.hpp"

namespace larkdesk::cli {

/// Bytes that are not UTF-8 in a text become U+FFFD instead of an exception: output never aborts.
inline constexpr auto kOnInvalidUtf8 = nlohmann::ordered_json::error_handler_t::replace;

/// A std::optional, an OptText or a pointer: its value, or null.
template <typename Optional>
nlohmann::ordered_json or_null(const Optional& value) {
  if (!value) return nullptr;
  return *value;
}

/// `j` as the library's pretty printer writes it, two spaces an indent, with no final newline.
std::string dump_pretty(const nlohmann::ordered_json& j);

/// Absent, NaN or infinite -> null, a finite number -> that double.
nlohmann::ordered_json nan_as_none_to_json(const Opt<double>& value);

/// Encodes `leg` as a JSON object with its 8 keys in order (absent: null).
nlohmann::ordered_json to_json(const OrderLeg& leg);
/// Encodes `order` as a JSON object with its exported keys in the order of for_each_order_field,
/// "account" to "timeInForce" (absent: null); "instruments" and the three times in milliseconds
/// are never written. Note that the JSON writer prints a double with a fraction ("150.0").
nlohmann::ordered_json to_json(const Order& order);

/// One JSON array of the orders, two-space indented, followed by a newline.
std::string render_json(const std::vector<Order>& orders);

/// The same text as render_json, written one order at a time: only one order's JSON value is
/// held at once.
void write_json(std::ostream& out, std::span<const Order* const> orders);

/// One order as two-space indented JSON (no newline at the end).
std::string order_json(const Order& order);

}  // namespace larkdesk::cli
