#include "order_render.hpp"

#include <algorithm>
#include <utility>

#include "columns.hpp"
#include "numfmt.hpp"
#include "order_json.hpp"

namespace larkdesk::cli {

namespace {

std::string fixed_or(const std::optional<double>& v, int decimals, std::string_view fallback) {
  return v ? format_fixed(*v, decimals) : std::string(fallback);
}

}  // namespace

std::string order_time_key(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return "";
}

void sort_by_time(std::vector<Order>& orders) {
  std::vector<std::pair<std::string, Order>> keyed;
  keyed.reserve(orders.size());
  for (Order& o : orders) keyed.emplace_back(order_time_key(o), std::move(o));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  orders.clear();
  for (auto& [key, o] : keyed) orders.push_back(std::move(o));
}

std::string render_csv(const std::vector<Order>& orders) {
  std::string out =
      "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n";
  for (const Order& o : orders) {
    std::string tif = o.tif ? *o.tif : text_or(o.timeInForce, "");
    out += order_time_key(o) + "," + text_or(o.instrument, "") + "," + text_or(o.side, "") + "," +
           text_or(o.type, "") + "," + text_or(o.status, "") + "," + fixed_or(o.quantity, 1, "") +
           "," + fixed_or(o.limitPrice, 4, "") + "," + fixed_or(o.averagePrice, 4, "") + "," +
           fixed_or(o.filledQuantity, 1, "") + "," + tif + "," + text_or(o.orderChainId, "") + "\n";
  }
  return out;
}

std::string render_table(const std::vector<Order>& orders) {
  std::string out = pad_right("Time", 20) + " " + pad_right("Symbol", 8) + " " +
                    pad_left("Side", 6) + " " + pad_left("Type", 8) + " " + pad_left("Qty", 8) +
                    " " + pad_left("Limit", 10) + " " + pad_left("Fill", 10) + " " +
                    pad_left("Filled", 8) + " " + pad_left("Status", 10) + "\n";
  out += std::string(96, '-') + "\n";
  for (const Order& o : orders) {
    std::string time =
        (o.transactionTime || o.issueTime) ? first_chars(order_time_key(o), 19) : std::string("--");
    out += pad_right(time, 20) + " " + pad_right(text_or(o.instrument, "?"), 8) + " " +
           pad_left(text_or(o.side, "?"), 6) + " " + pad_left(text_or(o.type, "?"), 8) + " " +
           pad_left(format_fixed(o.quantity.value_or(0.0), 1), 8) + " " +
           pad_left(fixed_or(o.limitPrice, 2, "--"), 10) + " " +
           pad_left(fixed_or(o.averagePrice, 2, "--"), 10) + " " +
           pad_left(fixed_or(o.filledQuantity, 1, "--"), 8) + " " +
           pad_left(text_or(o.status, "?"), 10) + "\n";
  }
  return out;
}

std::string render_orders(const std::vector<Order>& orders, const std::string& output) {
  if (output == "json") return render_json(orders);
  if (output == "csv") return render_csv(orders);
  return render_table(orders);
}

}  // namespace larkdesk::cli
