// Tests of the DXtrade platform simulator itself, over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/raw_client.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/scenario_file.hpp"
#include "support/test_certs.hpp"

namespace {

using nlohmann::json;
using larkdesk::test::DxtradeSim;
using larkdesk::test::sim_scenario;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The simulator checks this query before it upgrades the connection:
// UpgradeRefusedWithoutSessionOrAtmosphereQuery gets 400 when only the transport parameter is
// sent, with another value.
const char* kConnector =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
    "&guest-mode=false";
// DXSESSION is the cookie that decides about access; JSESSIONID alone is refused with 403.
const char* kSession = "DXSESSION=sess1; JSESSIONID=auth1";

// The defaults are the token and session that test.json accepts. A test replaces one argument at a
// time, so a refusal can be traced to that one credential.
Headers auth(const std::string& csrf = "tok-123", const std::string& cookie = kSession) {
  return {{"Content-Type", "application/json; charset=UTF-8"}, {"X-CSRF-Token", csrf}, {"Cookie", cookie}};
}

// Starts a simulator for one test. The options are built in a static function because the
// simulator is constructed in the initialiser list, where the loop over the failure switches would
// not fit.
struct Sim {
  explicit Sim(std::vector<std::string> fail = {}, std::string scenario = "test.json")
      : sim(options(std::move(fail), scenario)) {}
  static larkdesk::test::DxtradeSimOptions options(std::vector<std::string> fail, const std::string& scenario) {
    larkdesk::test::DxtradeSimOptions o(sim_scenario(scenario));
    for (auto& f : fail) o.with_fail(f);
    return o;
  }
  DxtradeSim sim;
  int port() const { return sim.port(); }
};

// Every message of every frame that arrives within `wait`, parsed (non-JSON kept as strings).
std::vector<json> collect(simtest::WsClient& ws, std::chrono::milliseconds wait) {
  // Reads until the time is up or until read_text returns something other than a text frame, such
  // as -1 when nothing came or 8 for a close. One frame may carry several messages, so the result
  // can be longer than the number of frames.
  std::vector<json> out;
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The remaining time is worked out again for each frame, so a steady stream of frames cannot
    // stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    simtest::WsFrame f = ws.read_text(left);
    if (f.opcode != 1) break;
    auto parts = simtest::split_messages(f.payload);
    EXPECT_TRUE(parts) << f.payload;
    if (!parts) continue;
    for (const auto& p : *parts) {
      // The last argument turns off exceptions: text that is not JSON gives a discarded value,
      // which is then stored as a string so that tests can count it.
      json j = json::parse(p, nullptr, false);
      out.push_back(j.is_discarded() ? json(p) : j);
    }
  }
  return out;
}

// The is_object check has to come first, because value() throws on the plain strings that
// collect() keeps for non-JSON messages.
std::vector<json> of_type(const std::vector<json>& msgs, const std::string& type) {
  std::vector<json> out;
  for (const auto& m : msgs)
    if (m.is_object() && m.value("type", "") == type) out.push_back(m);
  return out;
}

// Waits until a message of `type` arrives (up to `wait`); returns every message read.
std::vector<json> until(simtest::WsClient& ws, const std::string& type, std::chrono::milliseconds wait = 3s) {
  // Reads in slices of 100 ms and checks after each. A slice is normally read to its end, so
  // messages that closely follow the wanted one are returned too, and they are gone from the
  // socket for the next call. On a timeout the result simply lacks the type, and the caller's own
  // check fails.
  std::vector<json> all;
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto got = collect(ws, 100ms);
    all.insert(all.end(), got.begin(), got.end());
    if (!of_type(all, type).empty()) break;
  }
  return all;
}

// The two pages set different cookies, and the whole list is compared, so an extra or missing
// cookie fails the test.
TEST(DxtradeSim, LoginPageRedirectsWithCookiesThenServesCsrfToken) {
  Sim s;
  ASSERT_TRUE(s.sim.running()) << s.sim.error();
  auto first = simtest::request(s.port(), "GET", "/");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->get("Location"), "/login");
  EXPECT_EQ(first->all("Set-Cookie"), std::vector<std::string>{"TFID=tf1; Path=/; HttpOnly"});
  auto page = simtest::request(s.port(), "GET", "/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"csrf\" id=\"csrf-token\" content=\"tok-123\""), std::string::npos);
  EXPECT_EQ(page->all("Set-Cookie"), std::vector<std::string>{"JSESSIONID=page1; Path=/"});
}

// Bad credentials and a malformed body are different things here: a wrong password is answered
// with 200 and a flag in the body, a body of the wrong shape with 400.
TEST(DxtradeSim, LoginChecksTheJsonBody) {
  Sim s;
  struct Case {
    const char* name;
    std::string body;
    int status;
    // Empty for the malformed bodies, where the answer is checked by status only.
    std::optional<bool> successful;
  };
  const Case cases[] = {
      {"good", R"({"password":"s3cret pass","username":"alice"})", 200, true},
      {"wrong password", R"({"password":"nope","username":"alice"})", 200, false},
      {"not json", "password=x", 400, std::nullopt},
      {"missing user", R"({"password":"s3cret pass"})", 400, std::nullopt},
      {"number user", R"({"password":"s3cret pass","username":5})", 400, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = simtest::request(s.port(), "POST", "/api/auth/login", {{"Content-Type", "application/json"}}, c.body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    if (!c.successful) continue;
    json j = json::parse(a->body);
    EXPECT_EQ(j["loginInfoTO"]["successful"], *c.successful);
    // A successful login sets two cookies. A refused one must set none, otherwise the client would
    // hold a session without having logged in.
    EXPECT_EQ(a->all("Set-Cookie").size(), *c.successful ? 2u : 0u);
  }
}

// Each refused case differs from the good one in a single credential, so neither the cookie nor
// the token is enough alone. An empty token counts as wrong, unlike in the no-csrf mode tested
// further down.
TEST(DxtradeSim, JsonCallsNeedSessionCookieAndCsrfToken) {
  Sim s;
  const std::string target = "/api/instruments/info?symbol=ETBX&timezoneOffset=-300&withExDividends=true";
  struct Case {
    const char* name;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"good", auth(), 200},
      {"no cookie", {{"X-CSRF-Token", "tok-123"}}, 403},
      {"wrong session", auth("tok-123", "DXSESSION=forged"), 403},
      {"no csrf header", {{"Cookie", kSession}}, 403},
      {"wrong csrf", auth("tok-999"), 403},
      {"empty csrf", auth(""), 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = simtest::request(s.port(), "GET", target, c.headers);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status) << a->body;
  }
}

TEST(DxtradeSim, BadRequestsGetHttpErrorsAndTheServerLivesOn) {
  Sim s;
  struct Case {
    const char* name;
    std::string method, target, body;
    // Zero means that the status is not fixed: the request only has to get an answer of 200 or
    // above.
    int status;
  };
  const Case cases[] = {
      {"unknown api path", "GET", "/api/nothing", "", 404},
      {"unknown page", "GET", "/favicon.ico", "", 404},
      {"wrong method", "GET", "/api/orders/single", "", 405},
      {"bad json order", "POST", "/api/orders/single", "{", 400},
      {"order missing fields", "POST", "/api/orders/single", R"({"accountId":"101"})", 400},
      {"bad settings", "PUT", "/api/users/settings", R"({"settings":{"A":1}})", 400},
      {"history without range", "POST", "/api/orders/historyToOrders", "", 400},
      {"history bad range", "POST", "/api/orders/historyToOrders?from=1x&to=2", "", 400},
      {"bad escape", "GET", "/api/suggest/multiasset?text=%G1", "", 400},
      {"depth wrong shape", "PUT", "/api/marketdepth", R"({"symbolsToAdd":["X"],"symbolsToRemove":[]})", 400},
      {"close without key", "POST", "/api/positions/close", R"({"requestId":"x"})", 400},
      {"cancel unknown", "DELETE", "/api/orders/cancel?accountId=101&orderChainId=77", "", 404},
      {"leg effect wrong type", "POST", "/api/orders/single",
       R"({"accountId":"101","legs":[{"positionEffect":5,"ratioQuantity":1,"symbol":"ETBX"}],"orderSide":"BUY",)"
       R"("orderType":"MARKET","quantity":1,"requestId":"r","timeInForce":"DAY"})",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The credentials are valid in all cases, so the expected errors come from the path, method or
    // body and not from the 403 check.
    auto a = simtest::request(s.port(), c.method, c.target, auth(), c.body);
    ASSERT_TRUE(a);
    if (c.status) {
      EXPECT_EQ(a->status, c.status) << a->body;
    } else {
      EXPECT_GE(a->status, 200);
    }
  }
  // A request that is not HTTP at all.
  {
    // The request helper builds well-formed HTTP, so the garbage is written to a bare socket.
    simtest::Socket raw(s.port());
    ASSERT_TRUE(raw.send_all("HELLO THERE\r\n\r\n"));
    auto a = simtest::read_answer(raw);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
  }
  // The simulator has now handled all the bad requests in one process; a normal page shows that it
  // still serves.
  auto alive = simtest::request(s.port(), "GET", "/login");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

TEST(DxtradeSim, GzipWhenAsked) {
  Sim s;
  Headers h = auth();
  h.emplace_back("Accept-Encoding", "gzip, deflate, br, zstd");
  auto a = simtest::request(s.port(), "GET", "/api/suggest/multiasset?text=E&instrumentTypes=STOCK", h);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get("Content-Encoding"), "gzip");
  ASSERT_GE(a->body.size(), 2u);
  // The bytes 1f 8b open a gzip stream. They are visible because the test client hands the body
  // over without unpacking it.
  EXPECT_EQ(static_cast<unsigned char>(a->body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(a->body[1]), 0x8b);
  // The same endpoint without Accept-Encoding must answer with plain JSON, so compression depends
  // on the request header.
  auto plain = simtest::request(s.port(), "GET", "/api/suggest/multiasset?text=E", auth());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get("Content-Encoding"), "");
  EXPECT_EQ(json::parse(plain->body)["root"]["suggests"][0]["name"], "ETBX");
}

TEST(DxtradeSim, RequestLogKeepsHeaderOrderSpellingAndQuery) {
  Sim s;
  // The mix of spellings is deliberate: a log that normalised names would turn "x-lower" or
  // "X-CSRF-Token" into something else. The encoded ampersand in the target likewise has to stay
  // %26.
  Headers h = {{"Accept", "*/*"}, {"X-CSRF-Token", "tok-123"}, {"x-lower", "v"}, {"Cookie", kSession}};
  auto a = simtest::request(s.port(), "POST", "/api/shortlocate/issue?accountId=101&symbol=A%26B&quantity=5", h);
  ASSERT_TRUE(a);
  auto reqs = s.sim.http_requests("/api/shortlocate/issue");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["target"], "/api/shortlocate/issue?accountId=101&symbol=A%26B&quantity=5");
  // The names are collected in logged order. Host comes before the headers given here, and
  // Content-Length and Connection after them; those three are added by the test client.
  json names = json::array();
  for (const auto& kv : reqs[0]["headers"]) names.push_back(kv[0]);
  EXPECT_EQ(names, json({"Host", "Accept", "X-CSRF-Token", "x-lower", "Cookie", "Content-Length", "Connection"}));
  EXPECT_EQ(reqs[0]["body"], "");
}

// Fixes the order in which a new push channel starts: the first frame holds the tracking id alone,
// then the snapshot messages follow.
TEST(DxtradeSim, SnapshotIsTrackingIdThenSizedMessages) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  ASSERT_EQ(ws.status(), 101);
  simtest::WsFrame first = ws.read_text();
  ASSERT_EQ(first.opcode, 1);
  auto id = simtest::split_messages(first.payload);
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 1u);
  // Thirty-six characters of lower-case hex digits and hyphens, which is the size and alphabet of
  // a UUID in text form.
  EXPECT_EQ((*id)[0].size(), 36u);
  EXPECT_EQ((*id)[0].find_first_not_of("0123456789abcdef-"), std::string::npos);

  auto msgs = collect(ws, 500ms);
  std::vector<std::string> types;
  // There is no is_object check here, so a snapshot message that is not a JSON object makes
  // value() throw and fails the test.
  for (const auto& m : msgs) types.push_back(m.value("type", ""));
  // Vectors are compared element by element, so both the set of messages and their order are
  // fixed.
  EXPECT_EQ(types, (std::vector<std::string>{"ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS", "INSTRUMENTS",
                                             "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER",
                                             "CMEG_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS"}));
  json accounts = of_type(msgs, "ACCOUNTS").at(0)["body"];
  EXPECT_EQ(accounts["currentAccount"]["id"], 101);
  EXPECT_EQ(accounts["availableAccounts"][1]["id"], "L-202");
  // The third account has no paperMoney field, so a client must cope with its absence.
  EXPECT_FALSE(accounts["availableAccounts"][2].contains("paperMoney"));
  EXPECT_EQ(of_type(msgs, "POSITIONS").at(0)["accountId"], 101);
  EXPECT_EQ(of_type(msgs, "SHORT_LOCATE_DESTINATIONS").at(0)["body"]["destinationCodes"], json({"DEST_A", "DEST_B"}));
  json slo = of_type(msgs, "SHORT_LOCATE_ORDER").at(0)["body"].at(0);
  EXPECT_EQ(slo["orderId"], 9001);
  EXPECT_EQ(slo["state"], "LOCATE_OFFER_RECEIVED");
  // The value is compared with an epoch time in milliseconds, so despite its name the field holds
  // a point in time and not a remaining duration.
  EXPECT_GT(slo["expiresIn"].get<long long>(), 1700000000000);
}

// A length prefix counts the message's UTF-16 code units, as the platform's Java does: "é" (two
// bytes) is one unit, U+1F600 (four bytes) two.
TEST(DxtradeSim, LengthPrefixesCountUtf16Units) {
  const std::string login = "d\xC3\xA9mo|\xF0\x9F\x98\x80";  // 10 bytes, 7 units
  // Takes the normal scenario and changes one login name in it. The object stays in scope for the
  // whole test, along with the path handed to the simulator.
  larkdesk::test::ScenarioFile wide(sim_scenario("test.json"), [&](json& j) {
    j["accountData"]["101"]["positions"][0]["userLogin"] = login;
  });
  DxtradeSim sim(wide.path);
  ASSERT_TRUE(sim.running()) << sim.error();
  simtest::WsClient ws(sim.port(), kConnector, kSession);
  std::optional<std::string> frame;
  // The positions are not in the first frame, so several frames are looked at, each with its own
  // limit of one second.
  for (int i = 0; i < 12 && !frame; ++i) {
    simtest::WsFrame f = ws.read_text(1s);
    if (f.opcode == 1 && f.payload.find("\"POSITIONS\"") != std::string::npos) frame = f.payload;
  }
  ASSERT_TRUE(frame);
  // The login contains a bar as well, so it matters that this finds the first one, which ends the
  // length prefix.
  const size_t bar = frame->find('|');
  ASSERT_NE(bar, std::string::npos);
  const std::string message = frame->substr(bar + 1);
  // The message has three more bytes than UTF-16 units: one extra for the accented letter and two
  // for the emoji. The sum holds only while the rest of the message is ASCII.
  EXPECT_EQ(frame->substr(0, bar), std::to_string(message.size() - 3));
  EXPECT_EQ(json::parse(message)["body"][0]["userLogin"], login);
}

TEST(DxtradeSim, UpgradeRefusedWithoutSessionOrAtmosphereQuery) {
  Sim s;
  // The query is valid here and only the session cookie is missing, while the next client has the
  // cookie and a wrong query. The two statuses thus belong to separate checks.
  simtest::WsClient no_cookie(s.port(), kConnector, "JSESSIONID=auth1");
  EXPECT_EQ(no_cookie.status(), 403);
  simtest::WsClient bad_query(s.port(), "/client/connector?X-Atmosphere-Transport=long-polling", kSession);
  EXPECT_EQ(bad_query.status(), 400);
}

TEST(DxtradeSim, AccountSwitchPushesSwitchAndNewAccountData) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  // Drains the opening snapshot. Otherwise its ACCOUNTS and ORDERS messages for account 101 would
  // be taken for the answer to the switch.
  collect(ws, 400ms);
  auto a = simtest::request(s.port(), "POST", "/api/accounts/switch?accountId=L-202", auth());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // Waiting for ORDERS and not for ACCOUNT_SWITCHED lets the account data that follows the switch
  // arrive as well.
  auto msgs = until(ws, "ORDERS");
  ASSERT_EQ(of_type(msgs, "ACCOUNT_SWITCHED").size(), 1u);
  EXPECT_EQ(of_type(msgs, "ACCOUNT_SWITCHED")[0]["body"]["accountId"], "L-202");
  EXPECT_EQ(of_type(msgs, "ACCOUNTS").at(0)["body"]["currentAccount"]["id"], "L-202");
  EXPECT_EQ(of_type(msgs, "ACCOUNT_METRICS").at(0)["body"]["allMetrics"]["equity"], 2000.0);
  EXPECT_EQ(of_type(msgs, "ORDERS").at(0)["accountId"], "L-202");

  // A new channel now carries the new account's snapshot.
  simtest::WsClient second(s.port(), kConnector, kSession);
  auto snap = collect(second, 500ms);
  EXPECT_EQ(of_type(snap, "ACCOUNTS").at(0)["body"]["currentAccount"]["id"], "L-202");
  // The snapshot still contains the message for an account without locates, with an empty array as
  // its body.
  EXPECT_EQ(of_type(snap, "SHORT_LOCATE_ORDER").at(0)["body"], json::array());

  // An unknown account is refused with 404 even though the credentials are valid.
  auto unknown = simtest::request(s.port(), "POST", "/api/accounts/switch?accountId=nope", auth());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

// Settings can be saved over the push channel or by an HTTP call, and either way the result is
// pushed back on the channel.
TEST(DxtradeSim, UserSettingsFromFrameAndFromPut) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  const std::string frame =
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_101 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})";
  // Opcode 1 is a text frame. The message goes out without a length prefix, which the simulator
  // accepts from the client.
  ASSERT_TRUE(ws.send(1, frame));
  auto msgs = until(ws, "USER_SETTINGS");
  ASSERT_FALSE(of_type(msgs, "USER_SETTINGS").empty());
  // Each inner pair starts with a string, so nlohmann builds an object from it. THEME comes from
  // the scenario and was not in the frame, so saving must merge into the stored settings and not
  // replace them.
  EXPECT_EQ(of_type(msgs, "USER_SETTINGS")[0]["body"]["settings"],
            json({{"THEME", "dark"}, {"DEFAULT_ORDER_ROUTE_101 STOCK", "SMART"}}));
  // The log is checked through a waiting predicate, so the line does not have to be there yet when
  // the push arrives. The payload is compared as a whole, which shows that the frame is logged
  // unchanged.
  EXPECT_TRUE(s.sim.wait_for_log([&](const std::vector<json>& lines) {
    for (const auto& l : lines)
      if (l.value("kind", "") == "ws" && l.value("opcode", "") == "text" && l.value("payload", "") == frame)
        return true;
    return false;
  }));

  auto a = simtest::request(s.port(), "PUT", "/api/users/settings", auth(), R"({"settings":{"THEME":"light"}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The first push was already consumed by the earlier until() call, so this one has to come from
  // the PUT.
  msgs = until(ws, "USER_SETTINGS");
  ASSERT_FALSE(of_type(msgs, "USER_SETTINGS").empty());
  EXPECT_EQ(of_type(msgs, "USER_SETTINGS")[0]["body"]["settings"]["THEME"], "light");
}

// The HTTP answer carries only the status; the orders themselves arrive as a push on the open
// channel.
TEST(DxtradeSim, HistoryPushesOnlyOrdersInsideTheWindow) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  struct Case {
    const char* name;
    std::string range;
    json ids;
  };
  // The windows are chosen to cut the same four orders differently. Order 500 is still working, so
  // it is selected by the time of its last change and not by a fill.
  const Case cases[] = {
      {"first fill and cancel", "from=1700000100000&to=1700000300000", json({401, 402})},
      {"working order by change time", "from=1700000400000&to=1700000600000", json({500})},
      {"nothing", "from=1600000000000&to=1600000000001", json::array()},
      {"everything", "from=0&to=1800000000000", json({401, 402, 403, 500})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = simtest::request(s.port(), "POST", "/api/orders/historyToOrders?" + c.range, auth());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    auto orders = of_type(until(ws, "ORDERS"), "ORDERS");
    // Exactly one push is expected in each case, also when nothing matches. A client waiting for
    // the history thus gets an empty list and does not wait forever.
    ASSERT_EQ(orders.size(), 1u);
    json ids = json::array();
    for (const auto& o : orders[0]["body"]) ids.push_back(o["orderId"]);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(DxtradeSim, LocateIsPendingThenQuotedThenAcceptedOrDeclined) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  auto a = simtest::request(s.port(), "POST", "/api/shortlocate/issue?accountId=101&symbol=HTBX&quantity=500", auth());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The two updates may arrive in different slices, and until() would stop at the first one. This
  // loop therefore collects until it has both or three seconds have passed.
  std::vector<json> updates;
  auto end = std::chrono::steady_clock::now() + 3s;
  while (updates.size() < 2 && std::chrono::steady_clock::now() < end) {
    auto got = of_type(collect(ws, 100ms), "SHORT_LOCATE_UPDATE");
    updates.insert(updates.end(), got.begin(), got.end());
  }
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["body"]["status"], "PENDING");
  // The pending update must not contain a quantity at all, so a client cannot take a zero for an
  // offer.
  EXPECT_FALSE(updates[0]["body"].contains("availableQuantity"));
  json q = updates[1]["body"];
  EXPECT_EQ(q["status"], "QUOTED");
  EXPECT_EQ(q["availableQuantity"], 300);  // capped by the scenario
  EXPECT_EQ(q["requestedQuantity"], 500);
  EXPECT_DOUBLE_EQ(q["ratePerShare"].get<double>(), 0.25);
  // The cost follows the quantity on offer and not the one requested: 300 shares at 0.25 make
  // 75.0, where 500 would make 125.0.
  EXPECT_DOUBLE_EQ(q["totalCost"].get<double>(), 75.0);
  EXPECT_GT(q["expirationTime"].get<long long>(), q["createdTime"].get<long long>());
  EXPECT_EQ(q["destination"], "DEST_A");
  const std::string id = q["id"];

  auto acc = simtest::request(s.port(), "POST", "/api/shortlocate/accept?accountId=101&shortLocateOrderId=" + id, auth());
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->status, 200);
  auto accepted = of_type(until(ws, "SHORT_LOCATE_UPDATE"), "SHORT_LOCATE_UPDATE");
  ASSERT_FALSE(accepted.empty());
  EXPECT_EQ(accepted[0]["body"]["status"], "ACCEPTED");
  // Accepting is not repeatable: the offer has left the quoted state, so the second call is
  // answered with 409.
  auto again = simtest::request(s.port(), "POST", "/api/shortlocate/accept?accountId=101&shortLocateOrderId=" + id, auth());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);

  // Declines the offer that the scenario starts with. The parameter is called locateId here, while
  // accepting uses shortLocateOrderId.
  auto dec = simtest::request(s.port(), "POST", "/api/shortlocate/decline?accountId=101&locateId=9001", auth());
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->status, 200);
  auto declined = of_type(until(ws, "SHORT_LOCATE_UPDATE"), "SHORT_LOCATE_UPDATE");
  ASSERT_FALSE(declined.empty());
  EXPECT_EQ(declined[0]["body"]["status"], "DECLINED");
  // The update carries the id as a string, although the snapshot has the same order as the number
  // 9001.
  EXPECT_EQ(declined[0]["body"]["id"], "9001");
}

TEST(DxtradeSim, OrdersFillRejectCancelAndClose) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  // Builds the order body by joining text. The extra part is inserted as it stands between two
  // fields, so it must be empty or end with a comma. A sell is sent with a negative quantity, -10,
  // besides its side.
  auto order = [&](const std::string& sym, const std::string& side, const std::string& type, const std::string& extra) {
    return simtest::request(s.port(), "POST", "/api/orders/single", auth(),
                            R"({"accountId":"101","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":")" +
                                sym + R"("}],)" + extra + R"("orderSide":")" + side + R"(","orderType":")" + type +
                                R"(","quantity":)" + (side == "SELL" ? "-10" : "10") +
                                R"(,"requestId":"gwt-uid-1234-x","timeInForce":"DAY"})");
  };
  // A limit order works.
  auto a = order("ETBX", "BUY", "LIMIT", R"("limitPrice":9.0,)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  auto msgs = until(ws, "ORDERS");
  // at(0) throws when the list or the body is empty, which ends the test with a failure instead of
  // reading past the end.
  json placed = of_type(msgs, "ORDERS").at(0)["body"].at(0);
  EXPECT_EQ(placed["status"], "WORKING");
  // The request id sent by the client comes back as the client order id, which lets a client match
  // the push with its own request.
  EXPECT_EQ(placed["clientOrderId"], "gwt-uid-1234-x");

  // A market sell fills and moves the position from 10 to 0 (gone).
  a = order("ETBX", "SELL", "MARKET", "");
  ASSERT_TRUE(a);
  // Waits for the positions, so that the order push and the position push of the fill are both
  // among the messages read.
  msgs = until(ws, "POSITIONS");
  EXPECT_EQ(of_type(msgs, "ORDERS").at(0)["body"][0]["status"], "COMPLETED");
  EXPECT_EQ(of_type(msgs, "POSITIONS").at(0)["body"], json::array());

  // A refused symbol: a rejected order and a trade-log message.
  a = order("HTBX", "SELL", "MARKET", "");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The HTTP answer is 200 even for a refused order. The refusal and its reason are only visible
  // in the trade-log message.
  msgs = until(ws, "MESSAGE");
  json log = of_type(msgs, "MESSAGE").at(0)["body"].at(0);
  EXPECT_EQ(log["messageCategory"], "TRADE_LOG");
  EXPECT_EQ(log["parametersTO"]["orderStatus"], "REJECTED");
  EXPECT_EQ(log["parametersTO"]["rejectReason"], "Not shortable");
  EXPECT_EQ(log["parametersTO"]["symbol"], "HTBX");

  // Cancel the working order of the scenario.
  a = simtest::request(s.port(), "DELETE", "/api/orders/cancel?accountId=101&orderChainId=500", auth());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  msgs = until(ws, "ORDERS");
  EXPECT_EQ(of_type(msgs, "ORDERS").at(0)["body"][0]["status"], "CANCELLED");

  // Pre-check answers buying-power numbers.
  a = simtest::request(s.port(), "POST", "/api/prospectiveMetrics/orders/single", auth(),
                       R"({"accountId":"101","legs":[{"symbol":"ETBX"}],"orderSide":"BUY","orderType":"MARKET",)"
                       R"("quantity":10,"requestId":"r","timeInForce":"DAY"})");
  ASSERT_TRUE(a);
  // Only the type is checked, so the test does not depend on how the simulator works out buying
  // power.
  EXPECT_TRUE(json::parse(a->body)["resultingBP"].is_number());
}

TEST(DxtradeSim, ClosePositionPushesRemainingPositions) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  auto a = simtest::request(s.port(), "POST", "/api/positions/close", auth(),
                            R"({"positionKey":{"accountId":"101","positionCode":"PC1","symbol":"ETBX"},"requestId":"gwt-uid-1-u"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // A closed position is reported by its absence: the push holds the remaining positions, here
  // none.
  auto msgs = until(ws, "POSITIONS");
  EXPECT_EQ(of_type(msgs, "POSITIONS").at(0)["body"], json::array());
  // The key lacks accountId, and by now the position has been closed as well. Such a request gets
  // 404, whereas a body without any key gets 400.
  auto missing = simtest::request(s.port(), "POST", "/api/positions/close", auth(),
                                  R"({"positionKey":{"positionCode":"PC1","symbol":"ETBX"},"requestId":"r"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(DxtradeSim, MarketDataWhileSubscribed) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  // The result is dereferenced at once, so a request without an answer is not reported as a tidy
  // failure here.
  ASSERT_EQ(simtest::request(s.port(), "PUT", "/api/marketdata", auth(), R"({"symbolsToAdd":["ETBX"],"symbolsToRemove":[]})")->status, 200);
  ASSERT_EQ(simtest::request(s.port(), "PUT", "/api/marketdepth", auth(),
                             R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"ETBX"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"ETBX"}],"symbolsToRemove":[]})")
                ->status,
            200);
  ASSERT_EQ(simtest::request(s.port(), "PUT", "/api/timeandsale", auth(), R"({"symbolsToAdd":["ETBX"],"symbolsToRemove":[]})")->status, 200);
  auto msgs = collect(ws, 700ms);  // the immediate pushes plus ticks every 200 ms
  // Two messages are the least that shows both parts: one pushed on subscribing and one from the
  // timer. In 700 ms there is room for about three ticks, which leaves some slack.
  EXPECT_GE(of_type(msgs, "QUOTE").size(), 2u);
  EXPECT_GE(of_type(msgs, "TRADE").size(), 2u);
  EXPECT_GE(of_type(msgs, "LADDER").size(), 2u);
  EXPECT_GE(of_type(msgs, "TIME_AND_SALE").size(), 2u);
  json q = of_type(msgs, "QUOTE").at(0)["body"].at(0);
  EXPECT_EQ(q["symbol"], "ETBX");
  EXPECT_TRUE(q["bid"].is_number() && q["ask"].is_number() && q["markPrice"].is_number());
  std::set<std::string> filters;
  // The body is copied into a local value because the vector from of_type() is destroyed at the
  // end of the statement. Looping over the expression directly would leave the loop with a
  // dangling reference.
  const json books = of_type(msgs, "LADDER").back()["body"];
  for (const auto& book : books) filters.insert(book["orderBookSymbol"]["modelFilter"].get<std::string>());
  // One ladder message holds a book for each of the two subscribed filters, so both must appear in
  // the last message alone.
  EXPECT_EQ(filters, (std::set<std::string>{"ORDER", "COMPOSITE_REGIONAL"}));

  // After removal no more quotes.
  simtest::request(s.port(), "PUT", "/api/marketdata", auth(), R"({"symbolsToAdd":[],"symbolsToRemove":["ETBX"]})");
  simtest::request(s.port(), "PUT", "/api/marketdepth", auth(),
                   R"({"symbolsToAdd":[],"symbolsToRemove":[{"modelFilter":"ORDER","symbol":"ETBX"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"ETBX"}]})");
  simtest::request(s.port(), "PUT", "/api/timeandsale", auth(), R"({"symbolsToAdd":[],"symbolsToRemove":["ETBX"]})");
  // Throws away pushes that were already on their way. The 250 ms are longer than one tick, and
  // the 500 ms after it would contain at least two ticks if a subscription were still active.
  collect(ws, 250ms);
  auto later = collect(ws, 500ms);
  EXPECT_TRUE(of_type(later, "QUOTE").empty());
  EXPECT_TRUE(of_type(later, "LADDER").empty());
}

TEST(DxtradeSim, PingsAndLogsPongs) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  ASSERT_EQ(ws.status(), 101);
  bool pinged = false;
  auto end = std::chrono::steady_clock::now() + 3s;
  while (!pinged && std::chrono::steady_clock::now() < end) {
    // Uses read() because the loop looks for a control frame, and read_text() is meant for text
    // messages.
    simtest::WsFrame f = ws.read(1s);
    if (f.opcode == 9) {
      pinged = true;
      // Opcode 10 is a pong. The WebSocket protocol requires it to carry the same payload as the
      // ping it answers.
      ws.send(10, f.payload);
    }
  }
  ASSERT_TRUE(pinged);
  EXPECT_TRUE(s.sim.wait_for_log([](const std::vector<json>& lines) {
    for (const auto& l : lines)
      if (l.value("opcode", "") == "pong") return true;
    return false;
  }));
}

TEST(DxtradeSim, LoginAndRequestFailureSwitches) {
  struct Case {
    const char* fail;
    std::string method, target, body;
    int status;
    // Text that the body must contain. An empty string is found in any body, so those cases check
    // the status alone.
    std::string body_has;
  };
  const std::string login = R"({"password":"s3cret pass","username":"alice"})";
  const Case cases[] = {
      {"login-unsuccessful", "POST", "/api/auth/login", login, 200, "\"successful\":false"},
      {"login-401", "POST", "/api/auth/login", login, 401, ""},
      {"login-html", "POST", "/api/auth/login", login, 200, "<html>"},
      {"switch-403", "POST", "/api/accounts/switch?accountId=101", "", 403, "denied"},
      {"locate-failed", "POST", "/api/shortlocate/issue?accountId=101&symbol=HTBX&quantity=5", "", 200,
       R"({"message":"Not available","status":"FAILED"})"},
      {"locate-422", "POST", "/api/shortlocate/issue?accountId=101&symbol=HTBX&quantity=5", "", 422,
       "\"message\":\"Quantity too large\""},
      {"instrument-404", "GET", "/api/instruments/info?symbol=ETBX&timezoneOffset=-300&withExDividends=true", "", 404, ""},
      {"precheck-500", "POST", "/api/prospectiveMetrics/orders/single", "{}", 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    // A new simulator is started for each case, so a failure switch cannot affect the next one.
    Sim s({c.fail});
    ASSERT_TRUE(s.sim.running()) << s.sim.error();
    auto a = simtest::request(s.port(), c.method, c.target, auth(), c.body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status) << a->body;
    EXPECT_NE(a->body.find(c.body_has), std::string::npos) << a->body;
  }
}

// The page no longer offers a token, so a client has nothing to send. The simulator then has to
// accept the empty header value that it refuses with 403 in its normal mode.
TEST(DxtradeSim, NoCsrfSwitchDropsTheTagAndExpectsAnEmptyToken) {
  Sim s({"no-csrf"});
  auto page = simtest::request(s.port(), "GET", "/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("name=\"csrf\""), std::string::npos);
  auto a = simtest::request(s.port(), "GET", "/api/suggest/multiasset?text=E", auth(""));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST(DxtradeSim, PushChannelFailureSwitches) {
  {
    SCOPED_TRACE("ws-silent");
    Sim s({"ws-silent"});
    simtest::WsClient ws(s.port(), kConnector, kSession);
    ASSERT_EQ(ws.status(), 101);
    // The upgrade succeeded, but nothing arrives, not even the tracking id. The value -1 is what
    // the client returns when the wait runs out.
    EXPECT_EQ(ws.read_text(700ms).opcode, -1);
  }
  {
    SCOPED_TRACE("ws-close-during-snapshot");
    Sim s({"ws-close-during-snapshot"});
    simtest::WsClient ws(s.port(), kConnector, kSession);
    EXPECT_EQ(ws.read_text().opcode, 1);  // tracking id
    EXPECT_EQ(ws.read_text().opcode, 1);  // accounts
    EXPECT_EQ(ws.read_text().opcode, 8);  // close
  }
  {
    SCOPED_TRACE("ws-pipe-in-json");
    Sim s({"ws-pipe-in-json"});
    simtest::WsClient ws(s.port(), kConnector, kSession);
    bool seen = false;
    // Looks through up to 12 frames for the one with the pipe. It checks the raw payload and does
    // not split it, because only the presence of the character matters here.
    for (int i = 0; i < 12 && !seen; ++i) {
      auto f = ws.read_text(1s);
      seen = f.opcode == 1 && f.payload.find("Pipe | Fitting") != std::string::npos;
    }
    EXPECT_TRUE(seen);
  }
  {
    SCOPED_TRACE("ws-junk");
    Sim s({"ws-junk"});
    simtest::WsClient ws(s.port(), kConnector, kSession);
    auto msgs = collect(ws, 600ms);
    EXPECT_FALSE(of_type(msgs, "SOMETHING_NEW").empty());
    // USER_SETTINGS is the last message of the snapshot, so finding it shows that the junk in
    // between did not cut the snapshot short.
    EXPECT_FALSE(of_type(msgs, "USER_SETTINGS").empty());
    int not_json = 0;
    // collect() stores unparsable messages as strings, so each of them adds one to the count.
    for (const auto& m : msgs) not_json += m.is_string();
    EXPECT_GE(not_json, 2);
  }
}

TEST(DxtradeSim, ServesTlsWithATestCertificate) {
  auto certs = larkdesk::test::make_test_certs();
  ASSERT_TRUE(certs) << "openssl failed";
  DxtradeSim sim(larkdesk::test::DxtradeSimOptions(sim_scenario("test.json")).with_tls(certs->server_cert, certs->server_key));
  ASSERT_TRUE(sim.running()) << sim.error();
  // Runs a shell command and returns its exit status with what it wrote to standard output. Error
  // text is dropped, since the failing handshakes below are expected.
  auto run = [](const std::string& cmd) {
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    return std::make_pair(rc, out);
  };
  const std::string url = sim.base_url() + "/login";
  // The --noproxy option keeps a proxy configured in the environment from taking over the loopback
  // connection.
  auto trusted = run("curl -sS --noproxy '*' --cacert '" + certs->ca_cert + "' '" + url + "'");
  EXPECT_EQ(trusted.first, 0);
  EXPECT_NE(trusted.second.find("content=\"tok-123\""), std::string::npos);
  // Asks for the host name instead of the default host, so the certificate must be valid for that
  // name too. The --resolve option fixes the address, which keeps name lookup out of the test.
  auto by_name = run("curl -sS --noproxy '*' --cacert '" + certs->ca_cert + "' '" + sim.base_url("localhost") +
                     "/login' --resolve localhost:" + std::to_string(sim.port()) + ":127.0.0.1");
  EXPECT_EQ(by_name.first, 0);
  // An empty CA file trusts nothing, and the call after it uses the system's own roots. Both must
  // fail, which shows that the earlier successes depend on the test CA.
  auto untrusted = run("curl -sS --noproxy '*' --cacert /dev/null '" + url + "'");
  EXPECT_NE(untrusted.first, 0);
  auto system_roots = run("curl -sS --noproxy '*' '" + url + "'");
  EXPECT_NE(system_roots.first, 0);
  // The simulator is still serving after refused handshakes.
  EXPECT_EQ(run("curl -sS --noproxy '*' --cacert '" + certs->ca_cert + "' '" + url + "'").first, 0);
}

// Each line breaks one rule: no arguments, a missing file, an unknown failure mode, a port above
// 65535, and a certificate without its key.
TEST(DxtradeSim, RefusesBadCommandLinesAndScenarios) {
  auto run = [](const std::string& args) {
    return std::system((larkdesk::test::sim_binary() + " " + args + " >/dev/null 2>&1").c_str());
  };
  EXPECT_NE(run(""), 0);
  EXPECT_NE(run("--scenario /nonexistent.json --port 0"), 0);
  EXPECT_NE(run("--scenario " + sim_scenario("test.json") + " --fail no-such-mode"), 0);
  EXPECT_NE(run("--scenario " + sim_scenario("test.json") + " --port 70000"), 0);
  EXPECT_NE(run("--scenario " + sim_scenario("test.json") + " --tls-cert x.pem"), 0);
}

TEST(DxtradeSim, EveryPrefixOfARequestGetsAnAnswerOrAHangUp) {
  Sim s;
  const std::string body = R"({"password":"s3cret pass","username":"alice"})";
  const std::string full = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // The loop stops before the full length, so the complete request is not part of it. It starts at
  // zero, a connection on which nothing is sent.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    simtest::Socket raw(s.port());
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw.send_all(full.substr(0, n)));
    ::shutdown(raw.fd(), SHUT_WR);
    // Only the sending side has been shut down. The server sees the end of the input at once and
    // does not have to wait for more, while its answer can still be read.
    auto a = simtest::read_answer(raw, 2s);
    // Hanging up without an answer is allowed as well; only a success status would be wrong.
    if (a) {
      EXPECT_GE(a->status, 400);  // a cut request is never served as if whole
    }
  }
  // The same body in one piece still logs in, so the cut requests have not used up or blocked the
  // server.
  auto alive = simtest::request(s.port(), "POST", "/api/auth/login", {}, body);
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

TEST(DxtradeSim, EveryPrefixOfASettingsFrameIsIgnoredSafely) {
  Sim s;
  simtest::WsClient ws(s.port(), kConnector, kSession);
  collect(ws, 400ms);
  const std::string frame = R"(12|{"body":{"settings":{"K":"V"}},"type":"SAVE_USER_SETTINGS"})";
  // Each prefix is a complete text frame with incomplete content, beginning with an empty frame.
  // The channel must stay open, since a failed send ends the test.
  for (size_t n = 0; n < frame.size(); ++n) ASSERT_TRUE(ws.send(1, frame.substr(0, n)));
  EXPECT_TRUE(of_type(collect(ws, 300ms), "USER_SETTINGS").empty());
  // The whole frame has to work on the same channel. Its prefix says 12 although the message is
  // longer, so the simulator does not hold the client to that number.
  ASSERT_TRUE(ws.send(1, frame));
  EXPECT_FALSE(of_type(until(ws, "USER_SETTINGS"), "USER_SETTINGS").empty());
}

TEST(DxtradeSim, EveryPrefixOfAScenarioIsRefusedCleanly) {
  std::ifstream in(sim_scenario("test.json"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string full = text.str();
  std::string dir = larkdesk::test::make_temp_dir("larkdesk-scenario");
  ASSERT_FALSE(dir.empty());
  // Tries lengths 0 to 16 one by one and then goes on in steps of 149, to 165, 314 and so on.
  // Starting a process for each byte of the scenario would take too long.
  for (size_t n = 0; n < full.size(); n += (n < 16 ? 1 : 149)) {
    SCOPED_TRACE(n);
    std::string path = dir + "/cut.json";
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the simulator opens it.
    std::ofstream(path, std::ios::trunc) << full.substr(0, n);
    // If the simulator accepted a cut scenario and kept serving, timeout would end it after 10 s
    // and return 124, which fails the check for 1 below.
    int rc = std::system(("timeout 10 " + larkdesk::test::sim_binary() + " --scenario " + path +
                          " --port 0 >/dev/null 2>&1").c_str());
    // The exit status has a meaning only if the process ended normally, so this is checked first.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
  }
  std::filesystem::remove_all(dir);
}

TEST(DxtradeSim, DemoScenarioLoads) {
  DxtradeSim sim(sim_scenario("demo.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  // The demo scenario has its own session, so the shared kSession cookie does not fit here.
  simtest::WsClient ws(sim.port(), kConnector, "DXSESSION=sess-7d93a1b0; JSESSIONID=auth-99b2c4");
  ASSERT_EQ(ws.status(), 101);
  auto msgs = collect(ws, 600ms);
  EXPECT_EQ(of_type(msgs, "POSITIONS").at(0)["body"].size(), 3u);
  EXPECT_EQ(of_type(msgs, "SHORT_LOCATE_DESTINATIONS").at(0)["body"]["destinationCodes"].size(), 2u);
}

}  // namespace
