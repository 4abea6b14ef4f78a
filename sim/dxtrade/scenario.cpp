/*
 * Turns a JSON scenario file into the Scenario that the platform runs on. load_scenario parses the
 * file, splits it into sections and passes their keys to a Reader, which keeps the default for an
 * absent key and writes the shared error text on a wrong type. Checks across whole records follow,
 * and relative times in the account data are resolved before that data is copied. The first
 * problem ends the load with an empty result, so a caller never sees a half-filled scenario.
 * Platform relies on these checks and indexes some fields without testing them again.
 */
#include "scenario.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace dxsim {

namespace {

using nlohmann::json;

// Small checked readers: each returns false and sets `error` on a wrong type.
struct Reader {
  // Refers to the string the caller gave load_scenario, so a failure recorded here is already in
  // the caller's hands.
  std::string& error;

  // Returns false so that a reader can report and give up in a single return statement.
  bool fail(const std::string& where, const std::string& what) {
    error = where + ": " + what;
    return false;
  }
  bool text(const json& obj, const char* key, std::string& out, const std::string& where) {
    // An absent key is a success that leaves out untouched, so defaults must be set before the
    // call. A key present with null is a wrong type, not an absent one. The other readers follow
    // the same rule.
    if (!obj.contains(key)) return true;
    if (!obj[key].is_string()) return fail(where + "." + key, "must be a string");
    out = obj[key].get<std::string>();
    return true;
  }
  bool integer(const json& obj, const char* key, long long& out, const std::string& where) {
    if (!obj.contains(key)) return true;
    // A number written as 5.0 is refused here, while the number reader below accepts both 5 and
    // 5.0.
    if (!obj[key].is_number_integer()) return fail(where + "." + key, "must be an integer");
    out = obj[key].get<long long>();
    return true;
  }
  bool number(const json& obj, const char* key, double& out, const std::string& where) {
    if (!obj.contains(key)) return true;
    if (!obj[key].is_number()) return fail(where + "." + key, "must be a number");
    out = obj[key].get<double>();
    return true;
  }
  bool millis(const json& obj, const char* key, std::chrono::milliseconds& out,
              const std::string& where) {
    // Starts from the present value, so an absent key writes the default back unchanged.
    long long v = out.count();
    if (!integer(obj, key, v, where)) return false;
    if (v < 0) return fail(where + "." + key, "must not be negative");
    out = std::chrono::milliseconds(v);
    return true;
  }
  bool texts(const json& obj, const char* key, std::vector<std::string>& out,
             const std::string& where) {
    if (!obj.contains(key)) return true;
    if (!obj[key].is_array()) return fail(where + "." + key, "must be an array of strings");
    // A given list replaces the default instead of adding to it, so [] empties it.
    out.clear();
    for (const json& v : obj[key]) {
      if (!v.is_string()) return fail(where + "." + key, "must be an array of strings");
      out.push_back(v.get<std::string>());
    }
    return true;
  }
  bool kind(const json& obj, const char* key, json& out, json::value_t type,
            const std::string& where) {
    if (!obj.contains(key)) return true;
    if (obj[key].type() != type)
      return fail(where + "." + key, type == json::value_t::array ? "must be an array"
                                                                   : "must be an object");
    out = obj[key];
    return true;
  }
  bool object(const json& obj, const char* key, json& out, const std::string& where) {
    return kind(obj, key, out, json::value_t::object, where);
  }
  bool array(const json& obj, const char* key, json& out, const std::string& where) {
    return kind(obj, key, out, json::value_t::array, where);
  }
  bool section(const json& doc, const char* key, json& out) {
    // A missing section becomes an empty object; each key looked up in it then counts as absent
    // and keeps its default.
    out = json::object();
    return object(doc, key, out, "scenario");
  }
};

// "now", "now-90m", "now+2h", "now-1d": milliseconds relative to the simulator's start.
std::optional<long long> relative_time(const std::string& text, long long start_ms) {
  // rfind with position 0 tests only the start of the text, so it works as a prefix check.
  if (text.rfind("now", 0) != 0) return std::nullopt;
  if (text.size() == 3) return start_ms;
  char sign = text[3];
  // Six characters is the shortest form with an offset, as in "now-1d": prefix, sign, one digit,
  // unit.
  if ((sign != '-' && sign != '+') || text.size() < 6) return std::nullopt;
  long long unit = 0;
  switch (text.back()) {
    case 's': unit = 1000; break;
    case 'm': unit = 60 * 1000; break;
    case 'h': unit = 3600 * 1000; break;
    case 'd': unit = 24 * 3600 * 1000; break;
    default: return std::nullopt;
  }
  // Takes what lies between the sign and the unit: "now-90m" has 7 characters, so 2 are taken from
  // index 4, giving "90". That becomes 90 * 60000 = 5400000 ms before the start.
  std::string digits = text.substr(4, text.size() - 5);
  // Nine digits at most keep std::stoll from throwing, and even 999999999 days in milliseconds,
  // about 8.6e16, fits a long long.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long long n = std::stoll(digits) * unit;
  return sign == '-' ? start_ms - n : start_ms + n;
}

// Replaces relative time texts under the time keys of `j` (recursively) by milliseconds.
bool resolve_times(json& j, long long start_ms, std::string& error) {
  // Text under other keys is never interpreted, so a symbol or note that starts with "now" stays
  // as it is.
  static const char* keys[] = {"createdTime", "modifiedTime", "lastFillTime", "time",
                               "expiresIn",   "expirationTime"};
  if (j.is_array()) {
    for (json& e : j)
      if (!resolve_times(e, start_ms, error)) return false;
  } else if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      // A time key holding text must parse, or the load fails. One holding a number falls through
      // to the recursive call, which leaves it as it is.
      bool time_key = std::find(std::begin(keys), std::end(keys), k) != std::end(keys);
      if (time_key && v.is_string()) {
        auto ms = relative_time(v.get<std::string>(), start_ms);
        if (!ms) {
          error = "bad relative time \"" + v.get<std::string>() + "\" (expected now, now-90m, now+2h, now-1d)";
          return false;
        }
        v = *ms;
      } else if (!resolve_times(v, start_ms, error)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Gives ids one text form for lookups: the number 1001 and the string "1001" both become 1001.
// Strings are returned directly because dump would add quotes.
std::string id_text(const json& id) {
  if (id.is_null()) return "";
  if (id.is_string()) return id.get<std::string>();
  return id.dump();
}

std::optional<Scenario> load_scenario(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read scenario file " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "scenario file " + path + " is not a JSON object";
    return std::nullopt;
  }

  Scenario s;
  Reader r{error};
  json login, locate, rules, market, ping, keep_alive;
  if (!r.section(doc, "login", login) || !r.section(doc, "shortLocate", locate) ||
      !r.section(doc, "orderRules", rules) || !r.section(doc, "marketData", market) ||
      !r.section(doc, "ping", ping) || !r.section(doc, "keepAlive", keep_alive))
    return std::nullopt;

  // Set before the readers run, since those leave a field alone when its key is absent.
  s.username = "demo";
  s.password = "demo";
  s.csrf_token = "sim-csrf-token";
  // The chain stops at the first failing reader, so the error names the first bad key and is not
  // overwritten by a later one.
  bool ok = r.text(login, "username", s.username, "login") &&
            r.text(login, "password", s.password, "login") &&
            r.text(login, "csrfToken", s.csrf_token, "login") &&
            r.texts(login, "redirectCookies", s.redirect_cookies, "login") &&
            r.texts(login, "pageCookies", s.page_cookies, "login") &&
            r.texts(login, "loginCookies", s.login_cookies, "login") &&
            r.text(login, "postRedirect", s.login_post_redirect, "login") &&
            r.array(doc, "accounts", s.accounts, "scenario") &&
            r.text(doc, "currentAccount", s.current_account, "scenario") &&
            r.array(doc, "instruments", s.instruments, "scenario") &&
            r.object(doc, "symbolSearch", s.symbol_search, "scenario") &&
            r.object(doc, "defaultRoutes", s.default_routes, "scenario") &&
            r.object(doc, "userSettings", s.user_settings, "scenario") &&
            r.texts(locate, "destinations", s.locate_destinations, "shortLocate") &&
            r.millis(locate, "quoteDelayMs", s.locate_quote_delay, "shortLocate") &&
            r.number(locate, "defaultRate", s.locate_default_rate, "shortLocate") &&
            r.object(locate, "rates", s.locate_rates, "shortLocate") &&
            r.integer(locate, "maxQuantity", s.locate_max_quantity, "shortLocate") &&
            r.integer(locate, "expirySeconds", s.locate_expiry_seconds, "shortLocate") &&
            r.integer(rules, "maxQuantity", s.max_order_quantity, "orderRules") &&
            r.object(rules, "rejectSymbols", s.reject_symbols, "orderRules") &&
            r.object(market, "prices", s.market, "marketData") &&
            r.millis(market, "intervalMs", s.market_interval, "marketData") &&
            r.millis(ping, "intervalMs", s.ping_interval, "ping") &&
            r.millis(keep_alive, "intervalMs", s.keep_alive_interval, "keepAlive") &&
            r.text(keep_alive, "kind", s.keep_alive_kind, "keepAlive");
  if (!ok) return std::nullopt;
  // Here and below, the comma operator first records the error through fail and then returns the
  // empty optional.
  if (s.keep_alive_kind != "quotes" && s.keep_alive_kind != "heartbeat")
    return r.fail("keepAlive.kind", "must be \"quotes\" or \"heartbeat\""), std::nullopt;
  if (login.contains("redirect")) {
    if (!login["redirect"].is_boolean()) return r.fail("login.redirect", "must be a boolean"), std::nullopt;
    s.login_redirect = login["redirect"].get<bool>();
  }
  if (locate.contains("firstChannelOnly")) {
    if (!locate["firstChannelOnly"].is_boolean())
      return r.fail("shortLocate.firstChannelOnly", "must be a boolean"), std::nullopt;
    s.locates_on_first_channel_only = locate["firstChannelOnly"].get<bool>();
  }
  // The reader works on long long, so the value passes through a temporary that starts with the
  // default.
  long long missed = s.max_missed_pongs;
  if (!r.integer(ping, "maxMissedPongs", missed, "ping")) return std::nullopt;
  s.max_missed_pongs = static_cast<int>(missed);

  // Cookies a JSON call must carry: named explicitly, or else every cookie the login sets.
  if (login.contains("requiredCookies")) {
    if (!r.texts(login, "requiredCookies", s.required_cookies, "login")) return std::nullopt;
  } else {
    // "SID=abc; Path=/" yields the name SID; an entry without '=' or with nothing before it is
    // skipped. This fallback applies only when the key is absent: an explicit [] requires no
    // cookies at all.
    for (const auto& c : s.login_cookies) {
      auto eq = c.find('=');
      if (eq != std::string::npos && eq > 0) s.required_cookies.push_back(c.substr(0, eq));
    }
  }

  // Must come before the ids are read near the end of this function; Platform's account lookup
  // also indexes "id" without a test.
  for (const json& a : s.accounts) {
    if (!a.is_object() || !a.contains("id"))
      return r.fail("scenario.accounts", "every account needs an \"id\""), std::nullopt;
  }
  for (const json& i : s.instruments) {
    if (!i.is_object() || !i.contains("symbol") || !i["symbol"].is_string())
      return r.fail("scenario.instruments", "every instrument needs a \"symbol\" string"),
             std::nullopt;
  }
  for (const auto& [sym, price] : s.market.items()) {
    if (!price.is_object()) return r.fail("marketData.prices." + sym, "must be an object"), std::nullopt;
  }

  json data = json::object();
  if (!r.object(doc, "accountData", data, "scenario")) return std::nullopt;
  long long start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A single start time serves the whole file, so "now-1d" and "now" in different accounts lie
  // exactly one day apart. It has to run before the loop below copies the records.
  if (!resolve_times(data, start_ms, error)) return std::nullopt;
  for (const auto& [id, d] : data.items()) {
    std::string where = "accountData." + id;
    if (!d.is_object()) return r.fail(where, "must be an object"), std::nullopt;
    AccountData ad;
    if (!r.object(d, "metrics", ad.metrics, where) || !r.array(d, "positions", ad.positions, where) ||
        !r.array(d, "orders", ad.orders, where) || !r.array(d, "history", ad.history, where) ||
        !r.array(d, "shortLocateOrders", ad.locate_orders, where))
      return std::nullopt;
    // The Platform constructor reads "orderId" as an integer without checking, so a bad record has
    // to be stopped here.
    for (const json& lo : ad.locate_orders)
      if (!lo.is_object() || !lo.contains("orderId") || !lo["orderId"].is_number_integer())
        return r.fail(where + ".shortLocateOrders", "every record needs an integer \"orderId\""),
               std::nullopt;
    s.account_data[id] = std::move(ad);
  }
  // Gives each listed account an entry even without "accountData", so that its snapshot still has
  // metrics, positions and orders. try_emplace leaves entries loaded above as they are.
  for (const json& a : s.accounts) s.account_data.try_emplace(id_text(a["id"]));

  std::vector<std::string> failures;
  if (!r.texts(doc, "failures", failures, "scenario")) return std::nullopt;
  for (const auto& f : failures) {
    // An unknown name is an error, because a misspelt switch would otherwise leave the failure
    // quietly turned off.
    if (!known_failures().count(f)) return r.fail("scenario.failures", "unknown switch " + f), std::nullopt;
    s.failures.insert(f);
  }
  return s;
}

}  // namespace dxsim
