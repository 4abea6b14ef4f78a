#include "history.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>

#include "columns.hpp"
#include "numfmt.hpp"
#include "order_json.hpp"

namespace larkdesk::cli {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

/// A zone of the system's time-zone database; null when it cannot be loaded.
const date::time_zone* find_zone(std::string_view name = kEasternZone) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Reads between `min` and `max` digits at `pos`.
tl::expected<unsigned, std::string> read_number(std::string_view text, std::size_t& pos,
                                                std::size_t min, std::size_t max) {
  unsigned value = 0;
  std::size_t n = 0;
  while (n < max && pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n >= min) return value;
  if (pos >= text.size()) return tl::unexpected(std::string("premature end of input"));
  return tl::unexpected(std::string("input contains invalid characters"));
}

tl::expected<void, std::string> read_dash(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return tl::unexpected(std::string("premature end of input"));
  if (text[pos] != '-') return tl::unexpected(std::string("input contains invalid characters"));
  ++pos;
  return {};
}

/// "YYYY-MM-DD HH:MM:SS" plus ".fff", ".ffffff" or ".fffffffff" when `subsecond` is not zero.
std::string format_date_time(date::year_month_day ymd, nanoseconds time_of_day) {
  auto secs = floor<seconds>(time_of_day);
  long long sub = (time_of_day - secs).count();
  date::hh_mm_ss<seconds> hms(secs);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  if (sub == 0) return out;
  if (sub % 1'000'000 == 0) return out + fmt::format(".{:03}", sub / 1'000'000);
  if (sub % 1'000 == 0) return out + fmt::format(".{:06}", sub / 1'000);
  return out + fmt::format(".{:09}", sub);
}

std::string date_text(date::year_month_day ymd) {
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()));
}

/// The instant at `local` in `zone_name` when that wall-clock time names exactly one.
std::optional<SysMs> zone_instant(date::local_time<milliseconds> local,
                                  std::string_view zone_name = kEasternZone) {
  const date::time_zone* zone = find_zone(zone_name);
  if (!zone) return std::nullopt;
  date::local_info info = zone->get_info(floor<seconds>(local));
  if (info.result != date::local_info::unique) return std::nullopt;
  return SysMs{local.time_since_epoch() - duration_cast<milliseconds>(info.first.offset)};
}

std::string text_or(const std::optional<std::string>& v, std::string_view fallback) {
  return v ? *v : std::string(fallback);
}

std::string fixed_or(const std::optional<double>& v, int decimals, std::string_view fallback) {
  return v ? format_fixed(*v, decimals) : std::string(fallback);
}

}  // namespace

tl::expected<date::year_month_day, std::string> parse_date(std::string_view text) {
  std::size_t pos = 0;
  auto y = read_number(text, pos, 4, 4);
  if (!y) return tl::unexpected(y.error());
  if (auto d = read_dash(text, pos); !d) return tl::unexpected(d.error());
  auto m = read_number(text, pos, 1, 2);
  if (!m) return tl::unexpected(m.error());
  if (auto d = read_dash(text, pos); !d) return tl::unexpected(d.error());
  auto d = read_number(text, pos, 1, 2);
  if (!d) return tl::unexpected(d.error());
  if (pos != text.size()) return tl::unexpected(std::string("trailing input"));
  date::year_month_day ymd{date::year(static_cast<int>(*y)), date::month(*m), date::day(*d)};
  if (!ymd.ok()) return tl::unexpected(std::string("input is out of range"));
  return ymd;
}

tl::expected<DateRange, std::string> compute_range(const std::optional<std::string>& from,
                                                   const std::optional<std::string>& to,
                                                   date::year_month_day local_today, SysMs now,
                                                   std::string_view zone) {
  date::year_month_day from_day = local_today;
  std::string from_text = from ? *from : date_text(local_today);
  if (from) {
    auto parsed = parse_date(*from);
    if (!parsed)
      return tl::unexpected(
          fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)", *from, parsed.error()));
    from_day = *parsed;
  }
  auto from_instant = zone_instant(date::local_days(from_day) + milliseconds(0), zone);
  if (!from_instant)
    return tl::unexpected(fmt::format("Failed to convert date '{}' to ET", from_text));

  SysMs to_instant = now;
  if (to) {
    auto parsed = parse_date(*to);
    if (!parsed) return tl::unexpected(fmt::format("Invalid date '{}': {}", *to, parsed.error()));
    auto end_of_day =
        date::local_days(*parsed) + hours(23) + minutes(59) + seconds(59) + milliseconds(999);
    if (auto instant = zone_instant(end_of_day, zone)) to_instant = *instant;
  }
  return DateRange{from_instant->time_since_epoch().count(), to_instant.time_since_epoch().count()};
}

std::string format_utc_bound(std::int64_t ms) {
  // Stay inside the calendar's years (-32767..32767) before converting to days.
  constexpr std::int64_t kLimitMs = 11'000'000LL * 86'400'000LL;
  if (ms < -kLimitMs || ms > kLimitMs) return "";
  SysMs t{milliseconds(ms)};
  auto day = floor<date::days>(t);
  date::year_month_day ymd(day);
  if (!ymd.ok()) return "";
  return format_date_time(ymd, t - day) + " UTC";
}

std::string format_eastern(SysMs t) {
  const date::time_zone* zone = find_zone();
  if (!zone) return "";
  date::sys_info info = zone->get_info(t);
  auto local = t + duration_cast<milliseconds>(info.offset);
  auto day = floor<date::days>(local);
  return format_date_time(date::year_month_day(day), local - day) + " " + info.abbrev;
}

LocalNow local_now(std::chrono::system_clock::time_point now) {
  auto secs = floor<seconds>(now);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  seconds offset(tm.tm_gmtoff);
  LocalNow out;
  out.utc_offset = offset;
  out.time = date::local_time<nanoseconds>(duration_cast<nanoseconds>(now.time_since_epoch()) +
                                           duration_cast<nanoseconds>(offset));
  return out;
}

std::string format_with_offset(const LocalNow& now) {
  auto day = floor<date::days>(now.time);
  long long off = now.utc_offset.count();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return format_date_time(date::year_month_day(day), now.time - day) +
         fmt::format(" {}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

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

namespace {

date::year_month_day local_today(std::chrono::system_clock::time_point now) {
  return date::year_month_day(floor<date::days>(local_now(now).time));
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
  auto now = std::chrono::system_clock::now();
  auto range = compute_range(args.from, args.to, local_today(now), floor<milliseconds>(now));
  if (!range) {
    err << range.error() << "\n";
    return 1;
  }
  err << "Requesting order history: " << format_utc_bound(range->from_ms) << " to "
      << format_utc_bound(range->to_ms) << " (ET)\n";

  // 3. Stream first, so that the answer cannot be missed; stale events are dropped.
  std::optional<EventStream> stream = start_stream(session, err);
  if (!stream) return 1;
  drain(stream->events, [](BrokerEvent&) {});

  // 4. The answer arrives as Orders events.
  if (Status s = session.handle->request_order_history(range->from_ms, range->to_ms); !s) {
    err << "Request failed: " << s.error().to_string() << "\n";
    return 1;
  }

  // 5. Collect for the whole window: the platform may answer in several events.
  std::vector<Order> orders;
  auto deadline = std::chrono::steady_clock::now() + timings.order_history;
  wait_events(stream->events, deadline, [&](BrokerEvent& ev) {
    if (auto* o = std::get_if<event::Orders>(&ev))
      for (Order& order : o->orders) orders.push_back(std::move(order));
    return false;
  });

  if (orders.empty()) {
    err << "No orders found for the specified date range.\n";
    return 0;
  }
  sort_by_time(orders);
  err << orders.size() << " orders found.\n";
  out << render_orders(orders, args.output);
  return 0;
}

int run_probe_history(BrokerSession& session, const Timings& timings, std::ostream& out,
                      std::ostream& err) {
  // 1. What the handshake already delivered.
  err << "Orders from WS handshake: " << session.state.orders.size() << "\n";
  for (const Order& o : session.state.orders)
    err << "  [handshake] " << text_or(o.instrument, "?") << " " << text_or(o.status, "?")
        << " chain=" << text_or(o.orderChainId, "?") << "\n";

  // 2. Start streaming and show what was queued before the request.
  std::optional<EventStream> stream = start_stream(session, err);
  if (!stream) return 1;
  drain(stream->events, [&](BrokerEvent& ev) {
    if (auto* o = std::get_if<event::Orders>(&ev))
      err << "[pre-POST ws] got " << o->orders.size() << " orders\n";
  });

  // 3. Today in Eastern time up to now.
  auto now = std::chrono::system_clock::now();
  SysMs to = floor<milliseconds>(now);
  date::year_month_day today = local_today(now);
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
  auto deadline = std::chrono::steady_clock::now() + timings.probe_history;
  WaitEnd end = wait_events(stream->events, deadline, [&](BrokerEvent& ev) {
    if (auto* o = std::get_if<event::Orders>(&ev)) {
      total += o->orders.size();
      out << "=== ORDERS event: account=" << o->account_id << " count=" << o->orders.size()
          << " ===\n";
      for (const Order& order : o->orders) out << order_json(order) << "\n";
      out.flush();
    } else if (!std::holds_alternative<event::Tick>(ev)) {
      err << "[ws] other event: Discriminant(" << discriminant(ev) << ")\n";
    }
    return false;
  });
  if (end == WaitEnd::Closed) err << "[ws] disconnected\n";

  // 6. Summary.
  if (total != 0)
    out << "Total orders received: " << total << "\n";
  else
    out << "No ORDERS events received within 10s after POST.\n";
  return 0;
}

}  // namespace larkdesk::cli
