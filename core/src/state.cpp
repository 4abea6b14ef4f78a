/*
 * Folds broker events into one AppState, with a handler for each kind of event. Account-bound data
 * is routed by the current account: orders and positions that arrive before an account is known
 * wait in per-account buffers until an accounts event selects theirs, while metrics are cached per
 * account so that a switch can show them at once. Quotes are merged field by field, and most other
 * data is replaced whole. Handlers move data out of the event, so an event can be applied only
 * once.
 */
#include "state.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "debug_form.hpp"
#include "debug_switch.hpp"

namespace larkdesk {

namespace {

/// Rule S: positions without a symbol take it from the instrument named by their key.
void fill_in_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
  // A symbol already present is kept; a position whose instrument is not in the list stays without
  // one.
  for (Position& p : positions) {
    if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
    const std::string& wanted = *p.positionKey->instrumentId;
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.id == wanted; });
    if (it != instruments.end()) p.symbol = it->symbol;
  }
}

std::optional<AccountMetrics> cached_metrics(const AppState& s, const std::string& account_id) {
  auto it = s.metrics_cache.find(account_id);
  if (it == s.metrics_cache.end()) return std::nullopt;
  return it->second;
}

/// Applies one event variant to the state; the trace lines go to `trace_` when it is set.
class Applier {
 public:
  Applier(AppState& s, const StateTraceSink& trace) : s_(s), trace_(trace) {}

  void operator()(event::Accounts& e) {
    // The old id must be read before the account is overwritten below, or a change could not be
    // detected.
    std::optional<std::string> old_id = s_.current_account_id();
    std::optional<std::string> new_id;
    if (e.current) new_id = e.current->id;
    trace("[state] ACCOUNTS: old_current={} new_current={} available={}", to_debug(old_id),
          to_debug(new_id), e.accounts.size());
    if (old_id != new_id) {
      // Metrics for the new account may have arrived while another was current, so the cached ones
      // are shown until the next update.
      s_.metrics = new_id ? cached_metrics(s_, *new_id) : std::nullopt;
      s_.positions.clear();
      s_.orders.clear();
      trace("[state] Account changed — metrics_cached={}", s_.metrics.has_value());
    }
    s_.account = std::move(e.current);
    s_.accounts = std::move(e.accounts);
    // Without a current account the buffers stay untouched for a later accounts event.
    if (!s_.account) return;
    const std::string& id = s_.account->id;
    // extract() removes the buffer entry, so a waiting list is applied once. This runs after the
    // clear above, which would otherwise wipe it.
    if (auto node = s_.pending_positions.extract(id)) {
      trace("[state] Applying {} buffered positions for account {}", node.mapped().size(), id);
      // Buffered positions were stored as received; symbols are looked up now because instruments
      // may have arrived in the meantime.
      fill_in_symbols(node.mapped(), s_.instruments);
      s_.positions = std::move(node.mapped());
    }
    if (auto node = s_.pending_orders.extract(id)) {
      trace("[state] Applying {} buffered orders for account {}", node.mapped().size(), id);
      s_.orders = std::move(node.mapped());
    }
  }

  void operator()(event::AccountSwitched& e) {
    std::optional<std::string> old_id = s_.current_account_id();
    trace("[state] ACCOUNT_SWITCHED: old={} new={}", to_debug(old_id), to_debug(e.account_id));
    auto it = std::find_if(s_.accounts.begin(), s_.accounts.end(),
                           [&](const Account& a) { return a.id == e.account_id; });
    if (it == s_.accounts.end()) {
      trace("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", e.account_id);
      return;
    }
    // Switching to the account already current refreshes it and its metrics but keeps its
    // positions and orders. An unknown id has returned above with the state unchanged.
    bool same = old_id == e.account_id;
    s_.account = *it;
    s_.metrics = cached_metrics(s_, e.account_id);
    if (!same) {
      s_.positions.clear();
      s_.orders.clear();
    }
    trace("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
          s_.metrics.has_value());
  }

  void operator()(event::AccountMetrics& e) {
    bool matches = s_.is_current_account(e.account_id);
    trace("[state] ACCOUNT_METRICS accountId={} current={} matches={}", to_debug(e.account_id),
          to_debug(s_.current_account_id()), matches);
    // Cached before the match test so that metrics of other accounts are kept too. This is a copy
    // because the values are still traced and moved below.
    if (!e.account_id.empty()) s_.metrics_cache[e.account_id] = e.metrics;
    if (!matches) return;
    trace("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}", to_debug(e.metrics.equity),
          to_debug(e.metrics.stockBuyingPower), to_debug(e.metrics.openPl),
          to_debug(e.metrics.dayClosedPl));
    s_.metrics = std::move(e.metrics);
  }

  void operator()(event::Orders& e) {
    // This test must come first: with no account, is_current_account accepts any id, and another
    // account's orders would be stored as current. A later list for the same id replaces the
    // buffered one. Once an account is set, lists for other accounts are dropped.
    if (!s_.account && !e.account_id.empty()) {
      s_.pending_orders[e.account_id] = std::move(e.orders);
    } else if (s_.is_current_account(e.account_id)) {
      s_.orders = std::move(e.orders);
    }
  }

  void operator()(event::Positions& e) {
    if (!s_.account && !e.account_id.empty()) {
      // Same routing as for orders.
      s_.pending_positions[e.account_id] = std::move(e.positions);
    } else if (s_.is_current_account(e.account_id)) {
      fill_in_symbols(e.positions, s_.instruments);
      s_.positions = std::move(e.positions);
    }
  }

  void operator()(event::Instruments& e) {
    for (Instrument& instrument : e.instruments) {
      trace("[state] INSTRUMENT sym={} additionalFields={}", to_debug(instrument.symbol),
            to_debug(instrument.additionalFields));
      // Instruments are matched by symbol here, while fill_in_symbols finds them by id.
      auto it = std::find_if(s_.instruments.begin(), s_.instruments.end(),
                             [&](const Instrument& i) { return i.symbol == instrument.symbol; });
      if (it != s_.instruments.end()) {
        *it = std::move(instrument);
      } else {
        s_.instruments.push_back(std::move(instrument));
      }
    }
  }

  void operator()(event::PriceUpdate& e) {
    const PriceQuote& q = e.quote;
    trace("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol, to_debug(q.bid),
          to_debug(q.ask), to_debug(q.last));
    // A quote may carry only some fields, so unset ones keep their stored value: with bid 10.00
    // and ask 10.02 stored, an update with just bid 10.01 leaves the ask at 10.02.
    auto [it, inserted] = s_.quotes.try_emplace(q.symbol);
    PriceQuote& stored = it->second;
    if (inserted) stored.symbol = q.symbol;
    if (q.bid) stored.bid = q.bid;
    if (q.ask) stored.ask = q.ask;
    if (q.last) stored.last = q.last;
    if (q.time) stored.time = q.time;
    if (q.volume) stored.volume = q.volume;
  }

  void operator()(event::ShortLocateDestinations& e) {
    trace("[state] SHORT_LOCATE_DESTINATIONS: {}", to_debug(e.destinations));
    s_.short_locate_destinations = std::move(e.destinations);
  }

  void operator()(event::ShortLocateUpdate& e) {
    ShortLocateRequest& r = e.request;
    trace("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id, r.symbol,
          to_string(r.status));
    auto& requests = s_.short_locate_requests;
    auto it = std::find_if(requests.begin(), requests.end(),
                           [&](const ShortLocateRequest& stored) { return stored.id == r.id; });
    if (it != requests.end()) {
      *it = std::move(r);
    } else {
      requests.push_back(std::move(r));
    }
  }

  void operator()(event::OrderRejection& e) {
    trace("[state] ORDER_REJECTION: code={} symbol={} reason={}", e.code, e.symbol, e.reason);
    for (Order& o : s_.orders) {
      // The code may be either of the order's two identifiers. The empty check stops a rejection
      // without a code from matching orders whose identifiers are empty.
      bool by_code = !e.code.empty() && (o.orderCode == e.code || o.orderId == e.code);
      // The status test keeps working orders in the same symbol from being given the reason.
      bool by_symbol = !e.symbol.empty() && o.instrument == e.symbol && o.status == "REJECTED";
      if (by_code || by_symbol) o.rejectReason = e.reason;
    }
  }

  void operator()(event::DefaultRoutes& e) {
    trace("[state] DEFAULT_ROUTES: {}", to_debug(e.routes));
    s_.default_routes = std::move(e.routes);
  }

  void operator()(event::UserSettings& e) {
    trace("[state] USER_SETTINGS: {} keys", e.settings.size());
    s_.user_settings = std::move(e.settings);
  }

  // These events leave the state unchanged, but std::visit needs an overload for every variant
  // alternative.
  void operator()(event::Ladder&) {}
  void operator()(event::TimeAndSale&) {}
  void operator()(event::Tick&) {}

 private:
  // Without a sink only the formatting is skipped; the arguments, to_debug calls included, are
  // still evaluated.
  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) {
    if (trace_) trace_(fmt::format(format, std::forward<Args>(args)...));
  }

  AppState& s_;
  // A reference, so the sink must outlive the Applier; in apply() both last only for the call.
  const StateTraceSink& trace_;
};

}  // namespace

void AppState::apply(BrokerEvent event, Diagnostics& diag) {
  if (!debug_enabled()) return apply(std::move(event), StateTraceSink{});
  apply(std::move(event), [&diag](std::string_view line) { diag.line(line); });
}

void AppState::apply(BrokerEvent event, const StateTraceSink& trace) {
  // The event is this function's own copy, passed as an lvalue so that handlers can move from it.
  std::visit(Applier(*this, trace), event);
}

std::optional<std::string> AppState::current_account_id() const {
  if (!account) return std::nullopt;
  return account->id;
}

bool AppState::is_current_account(std::string_view account_id) const {
  // Before an account is known every id counts as current, even an empty one; afterwards an empty
  // id never matches.
  if (!account) return true;
  if (account_id.empty()) return false;
  return account_id == account->id;
}

bool AppState::has_user_route() const {
  if (!account) return false;
  // Only the key's presence counts, not its value. For account A1 the key is
  // "DEFAULT_ORDER_ROUTE_A1 STOCK".
  return user_settings.contains(fmt::format("DEFAULT_ORDER_ROUTE_{} {}", account->id, "STOCK"));
}

}  // namespace larkdesk
