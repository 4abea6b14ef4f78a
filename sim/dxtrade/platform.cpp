// Session side of the simulated platform: request dispatch, login, cookies and CSRF checks,
// account switching, user settings and the push channel's snapshot.
#include "platform.hpp"

#include <algorithm>
#include <cctype>

namespace dxsim {

using nlohmann::json;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Sizes are compared first because std::equal takes only the start of b and would read past its
// end if b were shorter than a.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, so each char goes
           // through unsigned char; header names may hold bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Apostrophes
// pass unchanged, which means the result fits double-quoted attributes, as login_page uses it, but
// not single-quoted ones.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpRequest::headers_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

// Turns the raw locate orders of each account into Locate records, which open_channel later
// filters by account. The loop must read s_, since the scenario parameter has been moved from by
// then.
Platform::Platform(Scenario scenario, PlatformHooks hooks)
    : s_(std::move(scenario)), hooks_(std::move(hooks)) {
  for (const auto& [id, d] : s_.account_data) {
    for (const json& lo : d.locate_orders) {
      Locate l;
      // Indexing a const json needs the key to exist. load_scenario has already refused records
      // without an integer "orderId"; the other fields are optional and fall back to defaults.
      l.id = lo["orderId"].get<long long>();
      l.account = id;
      l.symbol = lo.value("symbol", "");
      l.destination = lo.value("provider", "");
      std::string state = lo.value("state", "");
      // Accepted and filled offers both become ACCEPTED. A missing or unlisted state ends up as
      // PENDING.
      l.status = state == "LOCATE_OFFER_RECEIVED"   ? "QUOTED"
                 : state == "LOCATE_OFFER_ACCEPTED" ? "ACCEPTED"
                 : state == "LOCATE_FILLED"         ? "ACCEPTED"
                 : state == "REJECTED"              ? "FAILED"
                 : state == "EXPIRED"               ? "EXPIRED"
                 : state == "DECLINED"              ? "DECLINED"
                                                    : "PENDING";
      l.requested = lo.value("requestedQuantity", 0LL);
      l.available = lo.value("offerQuantity", 0LL);
      l.rate = lo.value("offerPrice", 0.0);
      l.total = lo.value("totalPrice", 0.0);
      l.created_ms = lo.value("createdTime", 0LL);
      l.expires_ms = lo.value("expiresIn", 0LL);
      // Keeps new ids above the loaded ones: a loaded id of 70005 moves the next id to 70006,
      // while a loaded 500 leaves it at 70001.
      next_locate_id_ = std::max(next_locate_id_, l.id + 1);
      locates_.push_back(std::move(l));
    }
  }
}

std::string Platform::envelope(const std::string& type, const json& account_id, const json& body) {
  json e = json::object();
  e["type"] = type;
  // A null id marks a message that belongs to no single account; the key is then left out rather
  // than written as null.
  if (!account_id.is_null()) e["accountId"] = account_id;
  e["body"] = body;
  return e.dump();
}

// Messages passed in one call travel together in one frame, so callers choose the frame boundaries
// by how they group them. The hook is tested because calling an empty std::function throws.
void Platform::push(std::vector<std::string> messages) {
  if (messages.empty() || !hooks_.broadcast) return;
  hooks_.broadcast(atmosphere_frame(messages));
}

// Compares ids as text, so a numeric 1001 in the scenario matches "1001" from a query. The pointer
// refers into s_.accounts and holds only while that array is not modified.
const json* Platform::find_account(const std::string& id) const {
  for (const json& a : s_.accounts)
    if (id_text(a["id"]) == id) return &a;
  return nullptr;
}

// Restores the JSON type the accounts list uses, so that a numeric id goes out as a number again.
// An id that is not listed goes out as a string.
json Platform::account_id_value(const std::string& id) const {
  const json* a = find_account(id);
  return a ? (*a)["id"] : json(id);
}

// Returns either exactly three messages, in the order metrics, positions, orders, or none when the
// account has no data. open_channel tests for three and picks them by index, so a change here must
// be matched there.
std::vector<std::string> Platform::account_messages(const std::string& id) const {
  auto it = s_.account_data.find(id);
  if (it == s_.account_data.end()) return {};
  const AccountData& d = it->second;
  json aid = account_id_value(id);
  return {envelope("ACCOUNT_METRICS", aid, json{{"allMetrics", d.metrics}}),
          envelope("POSITIONS", aid, d.positions), envelope("ORDERS", aid, d.orders)};
}

HttpResponse Platform::error(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  r.body = json{{"status", "ERROR"}, {"message", message}}.dump();
  return r;
}

HttpResponse Platform::ok_json(const json& body) {
  HttpResponse r;
  r.body = body.dump();
  return r;
}

// Compares the request's cookies with the values the scenario hands out. The lists are read in the
// order redirect, page, login, and a later one overrides an earlier one: if the page sets SID=a
// and the login sets SID=b, only b passes. With no required cookies nothing is refused.
std::optional<HttpResponse> Platform::refuse_unauthorised(const HttpRequest& req) const {
  auto cookies = parse_cookie_headers(req.headers_named("Cookie"));
  std::map<std::string, std::string> issued;
  for (const auto* list : {&s_.redirect_cookies, &s_.page_cookies, &s_.login_cookies})
    for (const auto& c : *list)
      if (auto p = set_cookie_pair(c)) issued[p->first] = p->second;
  for (const auto& name : s_.required_cookies) {
    auto have = cookies.find(name);
    // A required name that none of the lists sets can never pass. The find comes before
    // issued[name], so the lookup does not insert an empty entry.
    if (have == cookies.end() || issued.find(name) == issued.end() || have->second != issued[name])
      return error(403, "Session expired or invalid");
  }
  return std::nullopt;
}

// Refuses in the order path (404), transport parameters (400), cookies (403). No CSRF header is
// asked for here, unlike the JSON calls in handle.
std::optional<HttpResponse> Platform::check_upgrade(const HttpRequest& req) const {
  auto t = parse_target(req.target);
  if (!t || t->path != "/client/connector") return error(404, "Not found");
  // An absent parameter compares unequal to the expected text and is refused too.
  // X-Atmosphere-Framework need only be present; its value is not looked at.
  if (t->get("X-Atmosphere-Transport") != "websocket" ||
      t->get("X-Atmosphere-TrackMessageSize") != "true" || !t->get("X-Atmosphere-Framework"))
    return error(400, "Unsupported Atmosphere transport");
  return refuse_unauthorised(req);
}

HttpResponse Platform::handle(const HttpRequest& req) {
  auto t = parse_target(req.target);
  if (!t) return error(400, "Malformed request target");
  const std::string& p = t->path;
  const std::string& m = req.method;
  // Called once the path has matched, so a known path with the wrong method gives 405 and not 404.
  auto only = [&](const char* method) -> std::optional<HttpResponse> {
    if (m != method) return error(405, "Method not allowed");
    return std::nullopt;
  };

  // The page and the login are answered before the cookie check because they are what hands the
  // cookies out.
  if (p == "/" || p == "/login") {
    if (auto r = only("GET")) return *r;
    return login_page(*t);
  }
  if (p == "/api/auth/login") {
    if (auto r = only("POST")) return *r;
    return login(req);
  }
  // Paths outside /api/ get their 404 without a session. An unknown path under /api/ reaches the
  // 404 at the end only after cookies and token pass; before that it gets 403.
  if (p.rfind("/api/", 0) != 0) return error(404, "Not found");

  // Every other JSON call needs the session cookie and the page's CSRF token.
  if (auto r = refuse_unauthorised(req)) return *r;
  auto csrf = req.header("X-CSRF-Token");
  std::string expected = s_.failing("no-csrf") ? "" : s_.csrf_token;
  // A request without the header is refused under "no-csrf" as well.
  if (!csrf || *csrf != expected) return error(403, "Invalid CSRF token");

  struct Route {
    const char* path;
    const char* method;
    std::function<HttpResponse()> run;
  };
  // The table is built anew for each request because the lambdas capture this request and its
  // parsed target by reference; they run before handle returns, so the references stay valid.
  const Route routes[] = {
      {"/api/accounts/switch", "POST", [&] { return switch_account(*t); }},
      {"/api/users/settings", "PUT", [&] { return save_settings(req); }},
      {"/api/prospectiveMetrics/orders/single", "POST", [&] { return precheck(req); }},
      {"/api/orders/single", "POST", [&] { return place_order(req); }},
      {"/api/orders/cancel", "DELETE", [&] { return cancel_order(*t); }},
      {"/api/positions/close", "POST", [&] { return close_position(req); }},
      {"/api/orders/historyToOrders", "POST", [&] { return order_history(*t); }},
      {"/api/suggest/multiasset", "GET", [&] { return suggest(*t); }},
      {"/api/instruments/info", "GET", [&] { return instrument_info(*t); }},
      {"/api/instruments/subscribeInstrumentSymbols", "PUT", [&] { return subscribe_instruments(req); }},
      {"/api/marketdata", "PUT", [&] { return subscribe_quotes(req); }},
      {"/api/marketdepth", "PUT", [&] { return subscribe_depth(req); }},
      {"/api/timeandsale", "PUT", [&] { return subscribe_timeandsale(req); }},
      {"/api/shortlocate/issue", "POST", [&] { return locate_issue(*t); }},
      {"/api/shortlocate/accept", "POST", [&] { return locate_answer(*t, true); }},
      {"/api/shortlocate/decline", "POST", [&] { return locate_answer(*t, false); }},
  };
  for (const Route& r : routes) {
    // The first entry with the path decides, even when its method differs. A second entry for the
    // same path with another method would never be reached.
    if (p != r.path) continue;
    if (auto refused = only(r.method)) return *refused;
    return r.run();
  }
  return error(404, "Not found");
}

// Only "/" redirects, so the "/login" it points to yields a page and the client cannot loop. When
// several page failures are switched on, the first one tested here wins.
HttpResponse Platform::login_page(const Target& t) {
  HttpResponse r;
  if (s_.login_redirect && t.path == "/") {
    r.status = 302;
    r.location = "/login";
    r.content_type = "text/html; charset=UTF-8";
    r.body = "<html><body>Moved</body></html>";
    // The redirect sets cookies of its own. A client that drops them while following it is refused
    // later if one is required and neither the page nor the login sets it again.
    r.set_cookies = s_.redirect_cookies;
    return r;
  }
  r.content_type = "text/html; charset=UTF-8";
  r.set_cookies = s_.page_cookies;
  if (s_.failing("page-huge")) {
    // 64 MiB of page, sent as it is (not compressed).
    r.body = "<!DOCTYPE html>\n<html><body>" + std::string(64u << 20, 'x') + "</body></html>\n";
    r.identity = true;
    return r;
  }
  if (s_.failing("page-gzip-bomb")) {
    // About 1 MB on the wire, 1 GiB once decoded.
    static const std::string bomb = gzip_of_repeated(' ', std::size_t{1} << 30).value_or("");
    // The static string is compressed on the first such request and reused afterwards, so later
    // requests only copy it. The body is empty if the compression yields nothing.
    r.body = bomb;
    r.gzip_encoded = true;
    return r;
  }
  // Under "no-csrf" the whole tag is missing, not just its content.
  std::string meta = s_.failing("no-csrf")
                         ? ""
                         : "  <meta name=\"csrf\" id=\"csrf-token\" content=\"" +
                               html_escape(s_.csrf_token) + "\">\n";
  r.body =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
      meta +
      "  <title>DXtrade</title>\n</head>\n<body>\n  <div id=\"root\">Loading...</div>\n"
      "</body>\n</html>\n";
  return r;
}

// The body is validated before any failure switch, so a malformed login gets 400 even under
// "login-401". The configured redirect is tested next and takes precedence over the failure
// switches.
HttpResponse Platform::login(const HttpRequest& req) {
  // With exceptions turned off, a syntax error gives a discarded value instead of throwing, hence
  // the is_discarded test. The type checks after it must keep their order, as each relies on the
  // one before.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("username") ||
      !body.contains("password") || !body["username"].is_string() || !body["password"].is_string())
    return error(400, "Expected a JSON object with \"username\" and \"password\"");
  if (!s_.login_post_redirect.empty()) {
    HttpResponse r;
    // 307 makes a client repeat the POST with the same method and body, so the credentials are
    // sent on to the new location.
    r.status = 307;
    r.location = s_.login_post_redirect;
    r.content_type = "text/plain";
    return r;
  }
  if (s_.failing("login-401")) return error(401, "Unauthorized");
  if (s_.failing("login-deep-json")) {
    // A million nested arrays.
    HttpResponse r;
    r.body = std::string(1000000, '[') + std::string(1000000, ']');
    return r;
  }
  if (s_.failing("login-huge-failure")) {
    // An unsuccessful login whose answer carries 1 MiB of message.
    return ok_json(
        json{{"loginInfoTO", {{"successful", false}}}, {"message", std::string(1u << 20, 'm')}});
  }
  if (s_.failing("login-html")) {
    HttpResponse r;
    r.content_type = "text/html; charset=UTF-8";
    r.body = "<!DOCTYPE html>\n<html><body><h1>Maintenance</h1></body></html>\n";
    return r;
  }
  // Wrong credentials are not an HTTP error: the answer is a 200 with "successful" false, an error
  // message and no cookies.
  bool good = body["username"] == s_.username && body["password"] == s_.password &&
              !s_.failing("login-unsuccessful");
  json info = {{"successful", good}};
  if (good) {
    info["userLogin"] = s_.username;
    info["twoFactorRequired"] = false;
  } else {
    info["errorMessage"] = "Invalid username or password";
  }
  HttpResponse r = ok_json(json{{"loginInfoTO", info}});
  if (good) {
    logged_in_ = true;
    r.set_cookies = s_.login_cookies;
  }
  return r;
}

// Both pushes go out before the HTTP answer is returned: first the switch and the account list in
// one frame, then the account's metrics, positions and orders in a second.
HttpResponse Platform::switch_account(const Target& t) {
  auto id = t.get("accountId");
  if (!id) return error(400, "Missing accountId");
  if (s_.failing("switch-403")) {
    HttpResponse r;
    r.status = 403;
    r.content_type = "text/plain";
    r.body = "denied";
    return r;
  }
  const json* acct = find_account(*id);
  if (!acct) return error(404, "Account not found");
  // Stored in the scenario state, so channels opened later start with this account's snapshot.
  s_.current_account = *id;
  std::vector<std::string> msgs;
  msgs.push_back(envelope("ACCOUNT_SWITCHED", nullptr, json{{"accountId", *id}}));
  msgs.push_back(envelope("ACCOUNTS", nullptr,
                          json{{"currentAccount", *acct}, {"availableAccounts", s_.accounts}}));
  push(std::move(msgs));
  push(account_messages(*id));
  return ok_json(json::object());
}

// Adds or overwrites keys and never removes one, then broadcasts the full merged set, not just the
// change. Merging {"b":"3"} into {"a":"1","b":"2"} sends {"a":"1","b":"3"}.
void Platform::merge_settings(const json& settings) {
  for (const auto& [k, v] : settings.items()) s_.user_settings[k] = v;
  push({envelope("USER_SETTINGS", nullptr, json{{"settings", s_.user_settings}})});
}

HttpResponse Platform::save_settings(const HttpRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("settings") ||
      !body["settings"].is_object())
    return error(400, "Expected a JSON object with \"settings\"");
  // All values are checked before the merge, so one wrong type leaves the stored settings
  // unchanged. on_client_text differs: it drops such values and merges the rest.
  for (const auto& [k, v] : body["settings"].items())
    if (!v.is_string()) return error(400, "Setting " + k + " must be a string");
  merge_settings(body["settings"]);
  return ok_json(json::object());
}

// There is no reply on this path, so text that is not a well-formed settings message is silently
// ignored.
void Platform::on_client_text(std::string_view text) {
  // Clients may or may not put an Atmosphere size prefix in front.
  size_t bar = text.find('|');
  // Only digits before the first bar count as a prefix: "57|{...}" loses "57|", while a bar inside
  // the JSON is left alone. The number is not compared with the actual length.
  if (bar != std::string_view::npos && bar > 0 &&
      std::all_of(text.begin(), text.begin() + static_cast<long>(bar),
                  [](char c) { return c >= '0' && c <= '9'; }))
    text = text.substr(bar + 1);
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || msg.value("type", "") != "SAVE_USER_SETTINGS")
    return;
  if (!msg.contains("body") || !msg["body"].is_object() || !msg["body"].contains("settings") ||
      !msg["body"]["settings"].is_object())
    return;
  json settings = json::object();
  for (const auto& [k, v] : msg["body"]["settings"].items())
    if (v.is_string()) settings[k] = v;
  merge_settings(settings);
}

// Builds the snapshot in a fixed order: tracking id, accounts with metrics, positions, orders with
// instruments, locates, then routes and settings. The failure switches are tested along the way,
// and the first that applies cuts the plan short.
ChannelPlan Platform::open_channel() {
  ChannelPlan plan;
  // Counted before the failure switches, so a channel that is cut off early still uses up its turn
  // as the first channel.
  ++channels_opened_;
  if (s_.failing("ws-silent")) return plan;
  plan.frames.push_back(atmosphere_message(random_tracking_id()));
  // The channel ends, one way or another, before the accounts are sent.
  if (s_.failing("ws-close-before-accounts")) {
    plan.close_after = true;
    return plan;
  }
  if (s_.failing("ws-reset-before-accounts")) {
    plan.reset_after = true;
    return plan;
  }
  if (s_.failing("ws-cut-mid-frame")) {
    // A text frame announcing 1000 bytes, of which 10 arrive.
    plan.raw_after = std::string("\x81\x7e\x03\xe8", 4) + "{\"type\":\"";
    plan.reset_after = true;
    return plan;
  }
  // The header literal contains zero bytes, so its length is passed explicitly; as a plain C
  // string it would end at the first of them.
  if (s_.failing("ws-oversized-frame")) {
    // A text frame announcing 200 MiB; the payload never comes.
    plan.raw_after = std::string("\x81\x7f\x00\x00\x00\x00\x0c\x80\x00\x00", 10);
    // Neither a close nor a reset is planned, so the client is left waiting for the payload.
    return plan;
  }

  const std::string& cur = s_.current_account;
  const json* acct = find_account(cur);
  json accounts = {{"availableAccounts", s_.accounts}};
  // A current account that is not in the list is left out here rather than sent as null.
  if (acct) accounts["currentAccount"] = *acct;
  auto msgs = account_messages(cur);  // metrics, positions, orders
  auto frame = [](const std::vector<std::string>& parts) { return atmosphere_frame(parts); };
  bool junk = s_.failing("ws-junk");

  std::vector<std::string> first = {envelope("ACCOUNTS", nullptr, accounts)};
  if (junk) first.push_back(envelope("SOMETHING_NEW", nullptr, json{{"x", 1}}));
  if (msgs.size() == 3) first.push_back(msgs[0]);
  plan.frames.push_back(frame(first));
  if (s_.failing("ws-close-during-snapshot")) {
    plan.close_after = true;
    return plan;
  }
  if (msgs.size() == 3) {
    plan.frames.push_back(frame({msgs[1]}));
    std::vector<std::string> orders = {msgs[2]};
    // The broken part sits between the orders and the instruments of one frame, so a client that
    // abandons the frame at the first parse error misses the instruments.
    if (junk) orders.push_back("{");
    orders.push_back(envelope("INSTRUMENTS", nullptr, s_.instruments));
    plan.frames.push_back(frame(orders));
  } else {
    plan.frames.push_back(frame({envelope("INSTRUMENTS", nullptr, s_.instruments)}));
  }
  // Three kinds of bad input in one frame: an ORDERS body that is an object where the snapshot
  // sends an array, text that is not JSON, and a QUOTE of an odd shape.
  if (junk)
    plan.frames.push_back(frame({envelope("ORDERS", account_id_value(cur), json::object()),
                                 "not json at all", envelope("QUOTE", nullptr, json{{"bad", true}})}));
  // The description carries the bar that also separates Atmosphere size prefixes, which catches
  // clients that split at bars instead of counting characters.
  if (s_.failing("ws-pipe-in-json")) {
    json piped = json::array({{{"id", 999001}, {"symbol", "PIPE"}, {"description", "Pipe | Fitting Co"},
                               {"type", "STOCK"}}});
    plan.frames.push_back(frame({envelope("INSTRUMENTS", nullptr, piped)}));
  }

  std::vector<std::string> locate = {
      envelope("SHORT_LOCATE_DESTINATIONS", nullptr, json{{"destinationCodes", s_.locate_destinations}})};
  json orders = json::array();
  for (const Locate& l : locates_)
    if (l.account == cur) orders.push_back(locate_order_wire(l));
  // Sent even when the account has no locates, with an empty array as its body.
  locate.push_back(envelope("SHORT_LOCATE_ORDER", account_id_value(cur), orders));
  // This channel is already counted, so the first sees 1 and gets the locates, while the second
  // sees 2 and goes without. The frame after this one is sent either way.
  if (!(s_.locates_on_first_channel_only && channels_opened_ > 1)) plan.frames.push_back(frame(locate));

  plan.frames.push_back(frame({envelope("CMEG_DEFAULT_BROKERAGE_ROUTING", nullptr,
                                        json{{"defaultRoutes", s_.default_routes}}),
                               envelope("USER_SETTINGS", nullptr, json{{"settings", s_.user_settings}})}));
  return plan;
}

}  // namespace dxsim
