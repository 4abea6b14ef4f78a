/*
 * Turns a JSON scenario file into a Scenario, and holds the list of failure switches that both the
 * file and the command line are checked against. load_scenario reads the whole file and hands the
 * parsed tree to parse, which builds the sections through small typed readers. Those readers throw
 * on a wrong type, and load_scenario turns the exception into its error text. The order inside
 * parse matters: the time zone is set before the executions are read, because their time forms are
 * checked against it.
 */
#include "scenario.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gateway_time.hpp"

namespace ibgw {

namespace {

using nlohmann::json;

// Text of a scenario value: strings as they are, numbers in plain notation.
std::string text(const json& j, const char* key, const std::string& def = "") {
  // A null counts as missing. contains() must come first, because operator[] on a const json needs
  // the key to exist.
  if (!j.contains(key) || j[key].is_null()) return def;
  const json& v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) {
    double d = v.get<double>();
    char buf[64];
    // Ten significant digits hide binary rounding: 182.35 is written "182.35". A string value
    // skips this and keeps its digits as typed.
    std::snprintf(buf, sizeof buf, "%.10g", d);
    return buf;
  }
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  throw std::runtime_error(std::string("\"") + key + "\" must be a string or a number");
}

// Unlike in text(), a null is refused here, and so is 5.0, because the parser stores it as
// floating point.
int integer(const json& j, const char* key, int def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number_integer())
    throw std::runtime_error(std::string("\"") + key + "\" must be an integer");
  return j[key].get<int>();
}

// Returns a reference into `j`, or to a static empty list when the key is missing, so callers can
// loop without a check; `j` must outlive the loop.
const json& array(const json& j, const char* key) {
  static const json empty = json::array();
  if (!j.contains(key)) return empty;
  if (!j[key].is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be a list");
  return j[key];
}

// Some fields default to others, so the order of reading counts: symbol comes before localSymbol,
// tradingClass before marketName, longName before description. With only "symbol" given as "ABC",
// localSymbol becomes "ABC" too.
ContractSpec contract(const json& j) {
  if (!j.is_object()) throw std::runtime_error("a contract must be an object");
  ContractSpec c;
  c.con_id = integer(j, "conId", 0);
  c.symbol = text(j, "symbol");
  c.sec_type = text(j, "secType", c.sec_type);
  c.exchange = text(j, "exchange", c.exchange);
  c.primary_exchange = text(j, "primaryExchange");
  c.currency = text(j, "currency", c.currency);
  c.local_symbol = text(j, "localSymbol", c.symbol);
  c.trading_class = text(j, "tradingClass");
  c.multiplier = text(j, "multiplier");
  c.market_name = text(j, "marketName", c.trading_class);
  c.long_name = text(j, "longName");
  c.description = text(j, "description", c.long_name);
  c.time_zone_id = text(j, "timeZoneId", c.time_zone_id);
  c.trading_hours = text(j, "tradingHours");
  c.liquid_hours = text(j, "liquidHours");
  c.stock_type = text(j, "stockType", c.stock_type);
  c.order_types = text(j, "orderTypes", c.order_types);
  c.valid_exchanges = text(j, "validExchanges", c.valid_exchanges);
  c.min_tick = text(j, "minTick", c.min_tick);
  c.issuer_id = text(j, "issuerId");
  for (const auto& d : array(j, "derivativeSecTypes"))
    c.derivative_sec_types.push_back(d.get<std::string>());
  return c;
}

// The keys of an open order or a fill; "permId" defaults to one made from "orderId".
void read_order_keys(const json& j, OrderKeys& k) {
  k.order_id = integer(j, "orderId", 0);
  k.client_id = integer(j, "clientId", 0);
  // Order 7 without a "permId" gets 1000007. Shared::next_perm_id starts at 2000000, so these
  // defaults stay below it for order ids under a million.
  k.perm_id = integer(j, "permId", 1000000 + k.order_id);
  k.account = text(j, "account");
  k.contract = contract(j);
}

// A fill: its time is "at" ("yyyymmdd-hh:mm:ss", UTC) or "minutesAgo" (before loading), written
// in "form"; "timeText" replaces the written time.
ExecutionSpec execution(const json& j, const Scenario& s) {
  ExecutionSpec e;
  e.exec_id = text(j, "execId");
  read_order_keys(j, e);
  e.side = text(j, "side", e.side);
  e.shares = text(j, "shares", "0");
  e.price = text(j, "price", "0");
  // Without totals, the fill counts as the order's only one: 50 shares at "10" give a cumQty of
  // "50" and an avgPrice of "10".
  e.cum_qty = text(j, "cumQty", e.shares);
  e.avg_price = text(j, "avgPrice", e.price);
  if (j.contains("minutesAgo")) {
    // "minutesAgo" wins over "at" when both are given; 5 means 300 seconds before now.
    e.at = epoch_seconds_now() - 60LL * integer(j, "minutesAgo", 0);
  } else {
    auto at = parse_utc_time(text(j, "at"));
    if (!at)
      throw std::runtime_error("an execution needs \"at\" (yyyymmdd-hh:mm:ss) or \"minutesAgo\"");
    e.at = *at;
  }
  e.form = text(j, "form", e.form);
  // Called only for its verdict: an unknown form gives nothing. Checking while loading makes a bad
  // form fail here rather than when the fill is to be written.
  if (!execution_time_text(e.at, e.form, s.time_zone))
    throw std::runtime_error("unknown execution time form " + e.form);
  // Both other forms write local time, which without a "timeZone" would follow the host machine's
  // zone.
  if (e.form != "utc" && s.time_zone.empty())
    throw std::runtime_error("the execution time form " + e.form + " needs a \"timeZone\"");
  // Set only when the key exists, so an empty "timeText" differs from none.
  if (j.contains("timeText")) e.time_text = text(j, "timeText");
  return e;
}

Scenario parse(const json& root) {
  if (!root.is_object()) throw std::runtime_error("the scenario must be a JSON object");
  Scenario s;
  s.server_version = integer(root, "serverVersion", s.server_version);
  s.connection_time = text(root, "connectionTime", s.connection_time);
  s.time_zone = text(root, "timeZone");
  if (!s.time_zone.empty()) {
    // Changes the zone of the whole process, and it stays changed even if a later section fails to
    // load.
    if (!set_gateway_zone(s.time_zone))
      throw std::runtime_error("unknown \"timeZone\" " + s.time_zone);
    s.connection_time_now = !root.contains("connectionTime");
  }
  s.next_valid_id = integer(root, "nextValidId", s.next_valid_id);
  for (const auto& a : array(root, "managedAccounts"))
    s.managed_accounts.push_back(a.get<std::string>());
  for (const auto& n : array(root, "notices"))
    s.notices.push_back({integer(n, "code", 2104), text(n, "text")});
  for (const auto& r : array(root, "accountSummary"))
    s.account_summary.push_back(
        {text(r, "account"), text(r, "tag"), text(r, "value"), text(r, "currency")});
  for (const auto& p : array(root, "positions")) {
    PositionSpec ps;
    ps.account = text(p, "account");
    ps.contract = contract(p);
    ps.position = text(p, "position", "0");
    ps.avg_cost = text(p, "avgCost", "0");
    s.positions.push_back(std::move(ps));
  }
  for (const auto& o : array(root, "openOrders")) {
    OrderSpec os;
    read_order_keys(o, os);
    os.action = text(o, "action", os.action);
    os.quantity = text(o, "quantity", "0");
    os.order_type = text(o, "orderType", os.order_type);
    if (o.contains("lmtPrice")) os.lmt_price = text(o, "lmtPrice");
    os.tif = text(o, "tif", os.tif);
    os.status = text(o, "status", os.status);
    os.filled = text(o, "filled", "0");
    // Not reduced by "filled": a quantity of 100 with 40 filled needs an explicit "remaining" of
    // 60.
    os.remaining = text(o, "remaining", os.quantity);
    os.avg_fill_price = text(o, "avgFillPrice", "0");
    s.open_orders.push_back(std::move(os));
  }
  for (const auto& e : array(root, "executions")) s.executions.push_back(execution(e, s));
  if (root.contains("pnl")) {
    if (!root["pnl"].is_object()) throw std::runtime_error("\"pnl\" must be an object");
    for (const auto& [account, list] : root["pnl"].items()) {
      if (!list.is_array()) throw std::runtime_error("\"pnl\" entries must be lists");
      // An account with an empty list gets no entry in `pnl`, because the first push is what
      // creates it.
      for (const auto& p : list)
        s.pnl[account].push_back({text(p, "daily"), text(p, "unrealized"), text(p, "realized")});
    }
  }
  if (root.contains("symbolSamples")) {
    if (!root["symbolSamples"].is_object())
      throw std::runtime_error("\"symbolSamples\" must be an object");
    for (const auto& [pattern, list] : root["symbolSamples"].items()) {
      if (!list.is_array()) throw std::runtime_error("\"symbolSamples\" entries must be lists");
      // Created before the loop, so a pattern with an empty list still has an entry.
      auto& out = s.symbol_samples[pattern];
      for (const auto& c : list) out.push_back(contract(c));
    }
  }
  for (const auto& c : array(root, "contracts")) s.contracts.push_back(contract(c));
  if (root.contains("prices")) {
    if (!root["prices"].is_object()) throw std::runtime_error("\"prices\" must be an object");
    for (const auto& [sym, v] : root["prices"].items())
      s.prices[sym] = text(root["prices"], sym.c_str());
  }
  if (root.contains("rejectSymbols")) {
    for (const auto& [sym, v] : root["rejectSymbols"].items())
      s.reject_symbols[sym] = v.get<std::string>();
  }
  s.commission = text(root, "commission", s.commission);
  for (const auto& f : array(root, "failures")) {
    std::string mode = f.get<std::string>();
    if (!valid_failure(mode)) throw std::runtime_error("unknown failure switch " + mode);
    s.failures.insert(mode);
  }
  return s;
}

}  // namespace

const std::set<std::string>& known_failures() {
  static const std::set<std::string> k = {"refuse-connection",
                                          "close-during-handshake",
                                          "silent-handshake",
                                          "duplicate-client-id",
                                          "error-reply:",
                                          "drop-mid-reply:",
                                          "oversized-frame:",
                                          "garbage-id:",
                                          "bad-number:",
                                          "silent:",
                                          "malformed-open-order",
                                          "error-before-ready",
                                          "stall-mid-reply:",
                                          "connectivity-lost:",
                                          "drip:",
                                          "flood-positions"};
  return k;
}

// A switch without an argument must match whole. "error-reply:9" is split after the colon, and
// "error-reply:" must be in the list. A bare "error-reply:" fails for want of an id, and
// "silent-handshake:9" because "silent-handshake:" is not listed.
bool valid_failure(const std::string& mode) {
  if (known_failures().count(mode) && mode.back() != ':') return true;
  std::size_t colon = mode.find(':');
  if (colon == std::string::npos || !known_failures().count(mode.substr(0, colon + 1)))
    return false;
  std::string arg = mode.substr(colon + 1);
  // One to four digits, so ids run from 0 to 9999.
  if (arg.empty() || arg.size() > 4) return false;
  for (char c : arg)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<Scenario> load_scenario(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read scenario " + path;
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  try {
    return parse(json::parse(s.str()));
  } catch (const std::exception& e) {
    // JSON syntax errors, the library's type errors and the checks above all derive from
    // std::exception and end here.
    error = "bad scenario " + path + ": " + e.what();
    return std::nullopt;
  }
}

}  // namespace ibgw
