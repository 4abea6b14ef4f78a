#include "history.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "columns.hpp"
#include "history_range.hpp"
#include "order_json.hpp"
#include "order_render.hpp"
#include "terminal_text.hpp"

namespace larkdesk::cli {

using std::chrono::floor;
using std::chrono::milliseconds;

namespace {

void write_history_too_large(std::ostream& err, const Timings& timings) {
  err << "Order history too large: more than " << timings.max_history_orders
      << " orders arrived; ask for a shorter date range.\n";
}

// Starts the stream, sends the request and collects the orders of the Orders events that arrive
// within the window into `batches`. False, with the reason written to `err`, when the command
// fails.
bool collect_pushed_history(BrokerSession& session, const DateRange& range, const Timings& timings,
                            std::ostream& err, std::vector<std::vector<Order>>& batches) {
  // Stream first, so that the answer cannot be missed. Only the answer counts: what arrived
  // before the request (the orders a platform pushes again after a switch) is dropped, once the
  // reader has caught up with it.
  std::optional<EventStream> stream = start_stream(session, err);
  if (!stream) return false;
  drain_until_quiet(stream->events, timings.catch_up_quiet, timings.catch_up_limit,
                    timings.env->clock, [](BrokerEvent&) {});

  // The answer arrives as Orders events.
  if (Status s = session.handle->request_order_history(range.from_ms, range.to_ms); !s) {
    err << "Request failed: " << s.error().to_string() << "\n";
    return false;
  }

  // Collect for the whole window: the platform may answer in several events. Each event's
  // orders stay where the decoder put them; the export reads them through pointers.
  std::size_t kept = 0;
  bool answered = false;  // an Orders event arrived, even an empty one
  auto deadline = timings.env->clock.now() + timings.order_history;
  WaitLine line(timings.wait_line_fd, "collecting order history", deadline, timings.env->clock);
  WaitEnd end = wait_events(stream->events, deadline, timings.env->clock, [&](BrokerEvent& ev) {
    auto* o = std::get_if<event::Orders>(&ev);
    if (o == nullptr) return false;
    answered = true;
    if (o->orders.empty()) return false;
    kept += o->orders.size();
    if (kept > timings.max_history_orders) return true;
    batches.push_back(std::move(o->orders));
    return false;
  });
  line.stop();
  if (kept > timings.max_history_orders) {
    write_history_too_large(err, timings);
    return false;
  }
  // A channel that ended before any answer says nothing about the range: not "no orders".
  if (end == WaitEnd::Closed && !answered) {
    err << "The push channel closed before the order history arrived.\n";
    return false;
  }
  return true;
}

}  // namespace

int run_order_history(BrokerSession& session, const OrderHistoryArgs& args, const Timings& timings,
                      std::ostream& out, std::ostream& err) {
  // 1. Switch first: the range's "now" is read after the switch.
  if (args.account) {
    if (Status s = session.handle->switch_account(*args.account); !s) {
      err << "Failed to switch to account " << *args.account << ": " << s.error().to_string()
          << "\n";
      return 1;
    }
    err << "Switched to account " << *args.account << "\n";
  }

  // 2. The range, in Eastern calendar days.
  auto now = timings.env->clock.system_now();
  auto range = compute_range(args.from, args.to, local_today(now), floor<milliseconds>(now));
  if (!range) {
    err << range.error() << "\n";
    return 1;
  }
  err << "Requesting order history: " << format_utc_bound(range->from_ms) << " to "
      << format_utc_bound(range->to_ms) << " (ET)\n";

  // 3.-5. The answer: the broker's reply itself, or the Orders events pushed after the request.
  std::vector<std::vector<Order>> batches;
  if (auto fetched = session.handle->fetch_order_history(range->from_ms, range->to_ms)) {
    if (!*fetched) {
      err << "Request failed: " << fetched->error().to_string() << "\n";
      return 1;
    }
    if ((*fetched)->size() > timings.max_history_orders) {
      write_history_too_large(err, timings);
      return 1;
    }
    batches.push_back(std::move(**fetched));
  } else if (!collect_pushed_history(session, *range, timings, err, batches)) {
    return 1;
  }

  std::vector<const Order*> orders;
  for (const std::vector<Order>& batch : batches)
    for (const Order& order : batch) orders.push_back(&order);
  if (orders.empty()) {
    err << "No orders found for the specified date range.\n";
    return 0;
  }
  sort_by_time(orders);
  err << orders.size() << " orders found.\n";
  write_orders(out, orders, args.output);
  return 0;
}

int run_probe_history(BrokerSession& session, const Timings& timings, std::ostream& out,
                      std::ostream& err) {
  // 1. What the handshake already delivered.
  err << "Orders from WS handshake: " << session.state.orders.size() << "\n";
  for (const Order& o : session.state.orders)
    err << "  [handshake] " << terminal_text(text_or(o.instrument, "?")) << " "
        << terminal_text(text_or(o.status, "?"))
        << " chain=" << terminal_text(text_or(o.orderChainId, "?")) << "\n";

  // 2. Start streaming and show what was queued before the request.
  std::optional<EventStream> stream = start_stream(session, err);
  if (!stream) return 1;
  drain(stream->events, [&](BrokerEvent& ev) {
    if (auto* o = std::get_if<event::Orders>(&ev))
      err << "[pre-POST ws] got " << o->orders.size() << " orders\n";
  });

  // 3. Today in Eastern time up to now.
  auto now = timings.env->clock.system_now();
  SysMs to = floor<milliseconds>(now);
  date::year_month_day today = default_from_day(local_today(now), to);
  auto from = zone_instant(date::local_days(today) + milliseconds(0));
  if (!from) {
    err << "Failed to convert date '" << date_text(today) << "' to ET\n";
    return 1;
  }
  std::int64_t from_ms = from->time_since_epoch().count();
  std::int64_t to_ms = to.time_since_epoch().count();
  err << "POST /api/orders/historyToOrders from=" << from_ms << " to=" << to_ms << " ("
      << format_eastern(*from) << " -> " << format_with_offset(local_now(now)) << ")\n";

  // 4. The request.
  if (Status s = session.handle->request_order_history(from_ms, to_ms); !s) {
    err << "POST failed: " << s.error().to_string() << "\n";
    return 1;
  }
  err << "POST sent, listening for WS response...\n";

  // 5. Show everything that comes back within the window.
  std::size_t total = 0;
  auto deadline = timings.env->clock.now() + timings.probe_history;
  WaitLine line(timings.wait_line_fd, "listening", deadline, timings.env->clock);
  WaitEnd end = wait_events(
      stream->events, deadline, timings.env->clock,
      [&](BrokerEvent& ev) {
        if (auto* o = std::get_if<event::Orders>(&ev)) {
          total += o->orders.size();
          out << "=== ORDERS event: account=" << terminal_text(o->account_id)
              << " count=" << o->orders.size() << " ===\n";
          for (const Order& order : o->orders) out << order_json(order) << "\n";
          out.flush();
        } else if (!std::holds_alternative<event::Tick>(ev)) {
          err << "[ws] other event: Discriminant(" << discriminant(ev) << ")\n";
        }
        return false;
      },
      &line);
  line.stop();
  if (end == WaitEnd::Closed) err << "[ws] disconnected\n";

  // 6. Summary.
  if (total != 0)
    out << "Total orders received: " << total << "\n";
  else
    out << "No ORDERS events received within 10s after POST.\n";
  return 0;
}

}  // namespace larkdesk::cli
