// Instrument and market-data side of the simulated platform: symbol search, instrument info,
// and the quote, trade, depth and time-and-sales pushes of active subscriptions.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform.hpp"

namespace dxsim {

using nlohmann::json;

namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char outside ASCII can have, hence the
  // cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

double round_cents(double v) { return std::round(v * 100.0) / 100.0; }

// Parses {"symbolsToAdd":[...],"symbolsToRemove":[...]} whose entries pass `entry`.
template <typename Entry>
std::optional<std::string> read_add_remove(const std::string& text, Entry entry) {
  // With exceptions turned off, bad JSON comes back as a discarded value. The function returns the
  // error text for a 400, or nothing when both arrays were read; additions are read before
  // removals.
  json b = json::parse(text, nullptr, false);
  if (b.is_discarded() || !b.is_object()) return "Expected a JSON object";
  for (const char* key : {"symbolsToAdd", "symbolsToRemove"}) {
    if (!b.contains(key) || !b[key].is_array()) return std::string("Missing array ") + key;
    for (const json& e : b[key])
      if (!entry(e, std::string(key) == "symbolsToAdd")) return std::string("Invalid entry in ") + key;
  }
  return std::nullopt;
}

}  // namespace

// The result points into the scenario's list and is null for an unknown symbol. The comparison is
// case-sensitive, and each instrument must have a "symbol" key.
const json* Platform::instrument(const std::string& symbol) const {
  for (const json& i : s_.instruments)
    if (i["symbol"] == symbol) return &i;
  return nullptr;
}

// Returns a copy of the current price, so a caller that changes it has to store it back in
// prices_. The first request for a symbol fills the gaps and stores the result: with no scenario
// data it gets last 100, bid 99.99, ask 100.01 and volume 1000000.
json Platform::price_of(const std::string& symbol) {
  auto it = prices_.find(symbol);
  if (it != prices_.end()) return it->second;
  json p = s_.market.contains(symbol) ? s_.market[symbol] : json::object();
  double last = p.value("last", 100.0);
  if (!p.contains("last")) p["last"] = last;
  if (!p.contains("bid")) p["bid"] = round_cents(last - 0.01);
  if (!p.contains("ask")) p["ask"] = round_cents(last + 0.01);
  if (!p.contains("volume")) p["volume"] = 1000000;
  prices_[symbol] = p;
  return p;
}

HttpResponse Platform::suggest(const Target& t) {
  auto text = t.get("text");
  if (!text) return error(400, "Missing text");
  // The search text is put in upper case, so keys of the scenario's search table and instrument
  // symbols match only if they are in upper case too.
  std::string q = upper(*text);
  json suggests = json::array();
  // An entry in the scenario's table is returned as it stands and replaces the search through the
  // instruments.
  if (s_.symbol_search.contains(q)) {
    suggests = s_.symbol_search[q];
  } else if (!q.empty()) {
    for (const json& i : s_.instruments) {
      std::string sym = i["symbol"];
      std::string desc = upper(i.value("description", ""));
      // rfind with position 0 tests just the start of the symbol, while the description may
      // contain the text anywhere. "AP" therefore finds AAPL only if its description has those
      // letters together.
      if (sym.rfind(q, 0) != 0 && desc.find(q) == std::string::npos) continue;
      json s = {{"id", i.value("id", json(nullptr))},
                {"name", sym},
                {"description", i.value("description", "")},
                {"type", i.value("type", "STOCK")}};
      if (i.contains("exchange")) s["exchange"] = i["exchange"];
      if (i.contains("priceIncrement")) s["tickSize"] = i["priceIncrement"];
      suggests.push_back(s);
    }
    // Exact symbol matches first, as a search box would list them.
    std::stable_partition(suggests.begin(), suggests.end(),
                          [&](const json& s) { return s["name"] == q; });
  }
  return ok_json(json{{"root", {{"suggests", suggests}}}});
}

HttpResponse Platform::instrument_info(const Target& t) {
  auto sym = t.get("symbol");
  if (!sym) return error(400, "Missing symbol");
  if (s_.failing("instrument-404")) return error(404, "Instrument not found: " + *sym);
  const json* i = instrument(*sym);
  if (!i) return error(404, "Instrument not found: " + *sym);
  return ok_json(*i);
}

// Sends the details of the requested instruments as a push; the HTTP answer itself is an empty
// object. Unknown symbols are left out, and if none is known nothing is pushed.
HttpResponse Platform::subscribe_instruments(const HttpRequest& req) {
  json b = json::parse(req.body, nullptr, false);
  if (b.is_discarded() || !b.is_object() || !b.contains("instruments") || !b["instruments"].is_array())
    return error(400, "Expected a JSON object with \"instruments\"");
  json found = json::array();
  for (const json& s : b["instruments"]) {
    // One entry that is not a string refuses the whole request, before anything has been pushed.
    if (!s.is_string()) return error(400, "Instrument names must be strings");
    if (const json* i = instrument(s.get<std::string>())) found.push_back(*i);
  }
  if (!found.empty()) push({envelope("INSTRUMENTS", nullptr, found)});
  return ok_json(json::object());
}

// Additions are collected and inserted after the whole body has been read, while removals act
// during reading. A symbol in both lists therefore ends up subscribed.
HttpResponse Platform::subscribe_quotes(const HttpRequest& req) {
  std::set<std::string> added;
  auto bad = read_add_remove(req.body, [&](const json& e, bool add) {
    if (!e.is_string()) return false;
    if (add) added.insert(e.get<std::string>());
    else quote_subs_.erase(e.get<std::string>());
    return true;
  });
  if (bad) return error(400, *bad);
  quote_subs_.insert(added.begin(), added.end());
  // Sends current prices for the symbols named in this request at once, so the client need not
  // wait for the next tick. A symbol that was already subscribed is sent again.
  push(market_messages(added, {}, {}));
  return ok_json(json::object());
}

// Works like the quote subscription, but the key is the pair of symbol and filter: the same symbol
// under two filters makes two subscriptions, and removing one leaves the other.
HttpResponse Platform::subscribe_depth(const HttpRequest& req) {
  std::set<std::pair<std::string, std::string>> added;
  auto bad = read_add_remove(req.body, [&](const json& e, bool add) {
    if (!e.is_object() || !e.contains("symbol") || !e["symbol"].is_string() ||
        !e.contains("modelFilter") || !e["modelFilter"].is_string())
      return false;
    std::pair<std::string, std::string> k{e["symbol"], e["modelFilter"]};
    if (add) added.insert(k);
    else depth_subs_.erase(k);
    return true;
  });
  if (bad) return error(400, *bad);
  depth_subs_.insert(added.begin(), added.end());
  push(market_messages({}, added, {}));
  return ok_json(json::object());
}

// Same scheme as for quotes, with its own set, so dropping a symbol here leaves its quote
// subscription alone.
HttpResponse Platform::subscribe_timeandsale(const HttpRequest& req) {
  std::set<std::string> added;
  auto bad = read_add_remove(req.body, [&](const json& e, bool add) {
    if (!e.is_string()) return false;
    if (add) added.insert(e.get<std::string>());
    else ts_subs_.erase(e.get<std::string>());
    return true;
  });
  if (bad) return error(400, *bad);
  ts_subs_.insert(added.begin(), added.end());
  push(market_messages({}, {}, added));
  return ok_json(json::object());
}

// Moves each subscribed symbol one step and then pushes the new prices to the active
// subscriptions.
void Platform::market_tick() {
  ++tick_;
  // A small deterministic walk: up, up, down, down, ... around the scenario's price.
  double step = (tick_ % 4 < 2) ? 0.01 : -0.01;
  // Merging the three subscription sets first makes a symbol move once per tick, even if it is
  // subscribed in several ways or under several depth filters.
  std::set<std::string> moved(quote_subs_);
  moved.insert(ts_subs_.begin(), ts_subs_.end());
  for (const auto& [sym, filter] : depth_subs_) moved.insert(sym);
  for (const std::string& sym : moved) {
    json p = price_of(sym);
    // Rounding at each step keeps binary fractions from adding up over many ticks.
    p["last"] = round_cents(p["last"].get<double>() + step);
    p["bid"] = round_cents(p["bid"].get<double>() + step);
    p["ask"] = round_cents(p["ask"].get<double>() + step);
    // Grows by the same 100 shares that market_messages reports as the quantity of each trade.
    p["volume"] = p["volume"].get<long long>() + 100;
    prices_[sym] = p;
  }
  // Comes after the loop because the messages read the prices back through price_of().
  push(market_messages(quote_subs_, depth_subs_, ts_subs_));
}

// Any kind other than "heartbeat" gives a quote message for the symbols in the scenario's market
// data, subscribed or not. It repeats current prices without moving them, and is empty when the
// scenario lists none.
std::string Platform::keep_alive_frame() {
  // The heartbeat of the Atmosphere protocol: one padding character, undecodable as a message.
  if (s_.keep_alive_kind == "heartbeat") return atmosphere_message("X");
  json q = json::array();
  long long now = now_ms();
  for (const auto& [sym, unused] : s_.market.items()) {
    json p = price_of(sym);
    q.push_back({{"symbol", sym}, {"bid", p["bid"]}, {"ask", p["ask"]}, {"markPrice", p["last"]},
                 {"date", now}});
  }
  if (q.empty()) return "";
  return atmosphere_frame({envelope("QUOTE", nullptr, q)});
}

// Builds up to four messages from the given sets: quotes give both a QUOTE and a TRADE, depth a
// LADDER, time and sales its own. An empty set gives no message, which lets the subscribe methods
// ask for just the part they need. One timestamp is shared by all entries.
std::vector<std::string> Platform::market_messages(
    const std::set<std::string>& quotes, const std::set<std::pair<std::string, std::string>>& depth,
    const std::set<std::string>& ts) {
  std::vector<std::string> out;
  long long now = now_ms();
  if (!quotes.empty()) {
    json q = json::array(), t = json::array();
    for (const auto& sym : quotes) {
      json p = price_of(sym);
      q.push_back({{"symbol", sym}, {"bid", p["bid"]}, {"ask", p["ask"]}, {"markPrice", p["last"]},
                   {"date", now}});
      // The direction uses the same test on tick_ as the price step in market_tick(), so the two
      // agree.
      t.push_back({{"symbol", sym}, {"last", p["last"]}, {"volume", p["volume"]}, {"quantity", 100},
                   {"time", now}, {"lastDirection", tick_ % 4 < 2 ? 1 : -1}});
    }
    out.push_back(envelope("QUOTE", nullptr, q));
    out.push_back(envelope("TRADE", nullptr, t));
  }
  if (!depth.empty()) {
    json books = json::array();
    for (const auto& [sym, filter] : depth) {
      json p = price_of(sym);
      json bids = json::array(), asks = json::array();
      for (int lvl = 0; lvl < 5; ++lvl) {
        // Splits the size between two exchanges; the second share is the remainder, so the parts
        // add up to the total even for an odd size.
        auto level = [&](double price, long long size) {
          return json{{"price", round_cents(price)},
                      {"size", size},
                      {"marketMakerTOs", json::array({{{"exchangeCode", "NSDQ"}, {"size", size / 2}},
                                                      {{"exchangeCode", "ARCA"}, {"size", size - size / 2}}})}};
        };
        // Levels move away from the best price a cent at a time and grow by 100 shares. With bid
        // 99.99 and ask 100.01, the third level (lvl 2) is 300 shares at 99.97 against 400 at
        // 100.03.
        bids.push_back(level(p["bid"].get<double>() - 0.01 * lvl, 100 * (lvl + 1)));
        asks.push_back(level(p["ask"].get<double>() + 0.01 * lvl, 100 * (lvl + 2)));
      }
      books.push_back({{"orderBookSymbol", {{"symbol", sym}, {"modelFilter", filter}}},
                       {"bids", bids},
                       {"asks", asks}});
    }
    out.push_back(envelope("LADDER", nullptr, books));
  }
  if (!ts.empty()) {
    json list = json::array();
    for (const auto& sym : ts) {
      json p = price_of(sym);
      // Each symbol gets a list with a single trade of 100 shares at the current last price.
      list.push_back({{"symbol", sym},
                      {"list", json::array({{{"time", now},
                                             {"exchangeCode", "NSDQ"},
                                             {"price", p["last"]},
                                             {"size", 100},
                                             {"type", "TRADE"}}})}});
    }
    out.push_back(envelope("TIME_AND_SALE", nullptr, list));
  }
  return out;
}

}  // namespace dxsim
