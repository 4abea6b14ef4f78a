// connect() against the real simulator: login, push channel, account selection, stock route,
// failures and TLS. The simulator's request log shows what went over the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "dxtrade/dxtrade.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recording_diagnostics.hpp"
#include "support/scenario_file.hpp"
#include "support/tcp_trap.hpp"

namespace larkdesk::dxtrade {
namespace {

// Not "json": that names the adapter's JSON reading in this namespace.
using Json = nlohmann::json;
using test::DxtradeSim;
using test::ScenarioFile;

// The sink of a login's lines, on the real clock.
struct RecordedEnv {
  test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};
};

ConnectTimings fast_timings(const Env* env = &real_env()) {
  ConnectTimings t;
  t.env = env;
  t.handshake.snapshot = std::chrono::seconds(4);
  t.handshake.settle = std::chrono::milliseconds(400);
  t.handshake.read_timeout = std::chrono::milliseconds(200);
  t.selection_pause = std::chrono::milliseconds(100);
  t.drain = std::chrono::milliseconds(300);
  t.settings_wait = std::chrono::milliseconds(50);
  t.request_timeout = std::chrono::seconds(10);
  return t;
}

Config config_for(const std::string& base_url, std::optional<std::string> account = std::nullopt,
                  bool allow_live = false) {
  Config c;
  c.broker.base_url = base_url;
  c.account.id = std::move(account);
  c.account.allow_live = allow_live;
  return c;
}

testing::MemorySecretStore store() {
  testing::MemorySecretStore s;
  s.entries["username"] = "alice";
  s.entries["password"] = "s3cret pass";
  return s;
}

// The logged headers without those HTTP itself adds.
net::Headers own_headers(const Json& line) {
  net::Headers out;
  for (const auto& h : line.at("headers")) {
    std::string name = h.at(0);
    if (name == "Host" || name == "User-Agent" || name == "Content-Length") continue;
    out.emplace_back(name, h.at(1).get<std::string>());
  }
  return out;
}

void expect_no_repeated_header(const Json& line) {
  std::set<std::string> seen;
  for (const auto& h : line.at("headers")) {
    std::string name = h.at(0);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(seen.insert(name).second) << "repeated header " << name;
  }
}

std::string header(const Json& line, const std::string& name) {
  for (const auto& h : line.at("headers"))
    if (h.at(0) == name) return h.at(1);
  return "<absent>";
}

// The connections the simulator saw the HTTP requests on, the push channel's upgrade aside.
std::set<int> http_transports(const DxtradeSim& sim) {
  std::set<int> out;
  for (const auto& r : sim.http_requests())
    if (!r.at("target").get<std::string>().starts_with("/client/connector"))
      out.insert(r.at("transport").get<int>());
  return out;
}

TEST(DxTradeConnect, LogsInSelectsTheCurrentAccountAndSavesTheRoute) {
  DxtradeSim sim(test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto secrets = store();
  RecordedEnv recorded;
  auto session = connect(config_for(sim.base_url() + "//"), secrets, fast_timings(&recorded.env));
  std::string err = recorded.diag.text();
  ASSERT_TRUE(session) << session.error().to_string() << "\n" << err;

  EXPECT_EQ(session->state.current_account_id(), "101");
  EXPECT_EQ(session->state.positions.size(), 1u);
  EXPECT_EQ(session->state.orders.size(), 1u);
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->base_url(), sim.base_url());
  EXPECT_EQ(handle->csrf_token(), "tok-123");
  EXPECT_FALSE(handle->tracking_id().empty());
  EXPECT_EQ(handle->current_account(), "101");
  EXPECT_EQ(handle->default_stock_route(), "ROUTE1");

  auto reqs = sim.http_requests();
  ASSERT_GE(reqs.size(), 4u);
  for (const auto& r : reqs) expect_no_repeated_header(r);
  // Login page (with its redirect hop), then the login.
  EXPECT_EQ(reqs[0]["target"], "/");
  EXPECT_EQ(own_headers(reqs[0]), login_page_headers());
  EXPECT_EQ(header(reqs[0], "User-Agent"), std::string(kUserAgent));
  auto login = sim.http_requests("/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0]["body"], R"({"password":"s3cret pass","username":"alice"})");
  EXPECT_EQ(own_headers(login[0]), login_headers(sim.base_url(), "JSESSIONID=page1"));
  // One push channel only: the account did not change.
  EXPECT_EQ(sim.http_requests("/client/connector").size(), 1u);
  // The login page, its redirect, the login and the switch share one connection.
  EXPECT_EQ(http_transports(sim).size(), 1u);
  auto sw = sim.http_requests("/api/accounts/switch");
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0]["target"], "/api/accounts/switch?accountId=101");
  EXPECT_EQ(sw[0]["body"], "");
  net::Headers switch_headers = own_headers(sw[0]);
  ASSERT_EQ(switch_headers.size(), 15u);
  EXPECT_EQ(switch_headers,
            account_switch_headers(sim.base_url(), "tok-123", switch_headers.back().second));
  auto frames = sim.ws_frames("text");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(
      frames[0]["payload"],
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_101 STOCK":"ROUTE1"}},"type":"SAVE_USER_SETTINGS"})");

  EXPECT_NE(err.find("[connect] Account switch: target=101, current=Some(\"101\"), "
                     "needs_new_ws=false\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[connect] Pre-drain short locate: "), std::string::npos);
  EXPECT_NE(err.find("[connect] Final short locate: "), std::string::npos);
  EXPECT_NE(err.find("] [connect] Final cookie keys: ["), std::string::npos);
  for (const char* secret : {"s3cret pass", "tok-123", "sess1", "page1", "auth1"})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;

  // A JSON call of the handle: the sixteen headers, in order, and nothing repeated.
  EXPECT_TRUE(handle->subscribe_quotes({"ETBX"}));
  auto md = sim.http_requests("/api/marketdata");
  ASSERT_EQ(md.size(), 1u);
  expect_no_repeated_header(md[0]);
  EXPECT_EQ(own_headers(md[0]), handle->auth_headers());
}

TEST(DxTradeConnect, SelectsAnotherAccountWithASecondHandshake) {
  DxtradeSim sim(test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  Config config = config_for(sim.base_url(), "L-202", true);
  config.broker.session_username = "alice";
  config.broker.session_password = "s3cret pass";
  testing::MemorySecretStore untouched;
  RecordedEnv recorded;
  auto session = connect(config, untouched, fast_timings(&recorded.env));
  std::string err = recorded.diag.text();
  ASSERT_TRUE(session) << session.error().to_string() << "\n" << err;
  EXPECT_EQ(untouched.reads, 0);
  EXPECT_EQ(session->state.current_account_id(), "L-202");
  EXPECT_EQ(sim.http_requests("/client/connector").size(), 2u);
  EXPECT_NE(err.find("needs_new_ws=true"), std::string::npos) << err;
  EXPECT_NE(err.find("[connect] Saved "), std::string::npos);
  EXPECT_NE(err.find("[connect] New WS handshake: "), std::string::npos);
  // Locate data of the first channel survives when the second has none.
  EXPECT_FALSE(session->state.short_locate_destinations.empty());
  EXPECT_FALSE(session->state.short_locate_requests.empty());
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  EXPECT_EQ(handle->current_account(), "L-202");
  EXPECT_EQ(handle->default_stock_route(), "SMART");
  auto frames = sim.ws_frames("text");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(
      frames[0]["payload"],
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_L-202 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
}

TEST(DxTradeConnect, LiveAccountGuard) {
  DxtradeSim sim(test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  struct Case {
    const char* account;
    Error error;
  };
  const Case cases[] = {
      {"L-202", Error::live_account_guard("L-202", false)},
      {"X-303", Error::live_account_guard("X-303", std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    auto secrets = store();
    RecordedEnv recorded;
    auto session =
        connect(config_for(sim.base_url(), c.account), secrets, fast_timings(&recorded.env));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), c.error);
  }
}

TEST(DxTradeConnect, Failures) {
  ScenarioFile no_upgrade(test::sim_scenario("test.json"),
                          [](Json& j) { j["login"]["requiredCookies"] = {"NEVER"}; });
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> fail;
    ErrorKind kind;
    std::string prefix;
  };
  const Case cases[] = {
      {"unsuccessful",
       test::sim_scenario("test.json"),
       {"login-unsuccessful"},
       ErrorKind::Login,
       "Login failed: {\n  \""},
      {"401", test::sim_scenario("test.json"), {"login-401"}, ErrorKind::Http, "HTTP 401 from "},
      {"html",
       test::sim_scenario("test.json"),
       {"login-html"},
       ErrorKind::Io,
       "Failed to read JSON: "},
      {"upgrade refused", no_upgrade.path, {}, ErrorKind::WebSocket, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    larkdesk::test::DxtradeSimOptions options(c.scenario);
    for (const auto& f : c.fail) options.with_fail(f);
    DxtradeSim sim(options);
    ASSERT_TRUE(sim.running()) << sim.error();
    auto secrets = store();
    RecordedEnv recorded;
    auto session = connect(config_for(sim.base_url()), secrets, fast_timings(&recorded.env));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), c.kind) << session.error().to_string();
    EXPECT_EQ(session.error().text().rfind(c.prefix, 0), 0u) << session.error().text();
    if (std::string(c.name) == "401") {
      EXPECT_NE(session.error().text().find(sim.base_url() + "/api/auth/login: "),
                std::string::npos);
    }
    EXPECT_EQ(session.error().to_string().find("s3cret"), std::string::npos);
  }
}

TEST(DxTradeConnect, MissingCredentialsSendNothing) {
  DxtradeSim sim(test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  testing::MemorySecretStore empty;
  auto session = connect(config_for(sim.base_url()), empty, fast_timings());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ErrorKind::Config);
  EXPECT_TRUE(sim.http_requests().empty());
}

// Sets SSL_CERT_FILE for the scope of a test.
struct CertFileEnv {
  std::optional<std::string> old;
  explicit CertFileEnv(const std::string& path) {
    if (const char* v = std::getenv("SSL_CERT_FILE")) old = v;
    if (path.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
  }
  ~CertFileEnv() {
    if (old) {
      ::setenv("SSL_CERT_FILE", old->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }
};

// Secrets of the scenario and the store: none may appear in any error or diagnostic.
void expect_no_secrets(const std::string& text) {
  for (const char* secret : {"s3cret pass", "tok-123", "sess1", "page1", "auth1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(DxTradeConnect, RefusedAddressesSendNothing) {
  test::TcpTrap trap;
  const std::string port = std::to_string(trap.port());
  struct Case {
    std::string url;
    std::string reason;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "expected an http:// or https:// address"},
      {"http://user:pw9x@127.0.0.1:" + port, "user info"},
      {"http://192.0.2.2:" + port, "192.0.2.2 needs https"},
      {"ws://127.0.0.1:" + port, "expected an http:// or https:// address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto secrets = store();
    auto session = connect(config_for(c.url), secrets, fast_timings());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Config);
    EXPECT_NE(session.error().text().find(c.reason), std::string::npos) << session.error().text();
    EXPECT_EQ(session.error().text().find("pw9x"), std::string::npos);
    EXPECT_EQ(secrets.reads, 0);  // refused before the credentials were read
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST(DxTradeConnect, UpperCaseSchemeLogsInAllTheWay) {
  DxtradeSim sim(test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto secrets = store();
  RecordedEnv recorded;
  auto session = connect(config_for("HTTP://127.0.0.1:" + std::to_string(sim.port())), secrets,
                         fast_timings(&recorded.env));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->state.current_account_id(), "101");
  EXPECT_EQ(sim.http_requests("/client/connector").size(), 1u);
}

TEST(DxTradeConnect, LoginNeverFollowsARedirectOutOfItsOrigin) {
  test::TcpTrap trap;
  const std::string trap_origin = "http://127.0.0.1:" + std::to_string(trap.port());
  ScenarioFile away(test::sim_scenario("test.json"),
                    [&](Json& j) { j["login"]["postRedirect"] = trap.url() + "/steal?x=tok-123"; });
  ScenarioFile loop(test::sim_scenario("test.json"),
                    [](Json& j) { j["login"]["postRedirect"] = "/api/auth/login"; });
  auto certs = test::make_test_certs();
  ASSERT_TRUE(certs) << "openssl failed";
  struct Case {
    const char* name;
    const std::string& scenario;
    bool tls;
    std::string error;
  };
  const Case cases[] = {
      {"307 to another port", away.path, false,
       "refused to follow a redirect to another origin (" + trap_origin + ")"},
      {"307 from https to http", away.path, true,
       "refused to follow a redirect from https to plain http (" + trap_origin + ")"},
      {"307 loop", loop.path, false, "refused to follow a redirect loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DxtradeSimOptions options(c.scenario);
    if (c.tls) options.with_tls(certs->server_cert, certs->server_key);
    DxtradeSim sim(options);
    ASSERT_TRUE(sim.running()) << sim.error();
    CertFileEnv env(c.tls ? certs->ca_cert : "");
    auto secrets = store();
    auto session = connect(config_for(sim.base_url()), secrets, fast_timings());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Http);
    EXPECT_NE(session.error().text().find(c.error), std::string::npos) << session.error().text();
    EXPECT_EQ(session.error().text().find("steal"), std::string::npos);
    expect_no_secrets(session.error().to_string());
    EXPECT_EQ(sim.http_requests("/api/auth/login").size(), 1u);  // the password went out once
  }
  EXPECT_EQ(trap.connections(), 0);
  EXPECT_EQ(trap.received(), "");
}

TEST(DxTradeConnect, HostileAnswersEndWithAClearError) {
  struct Case {
    const char* fail;
    ErrorKind kind;
    std::string starts;
    std::string contains;
  };
  const Case cases[] = {
      {"login-deep-json", ErrorKind::Io, "Failed to read JSON: nested deeper than 64 levels", ""},
      {"login-huge-failure", ErrorKind::Login, "Login failed: {", " more bytes]"},
      {"page-huge", ErrorKind::Http, "error sending request for url (",
       "the answer body is larger than 16384 KiB"},
      {"page-gzip-bomb", ErrorKind::Http, "error sending request for url (",
       "the answer body is larger than 16384 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    DxtradeSim sim(test::DxtradeSimOptions(test::sim_scenario("test.json")).with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto secrets = store();
    auto session = connect(config_for(sim.base_url()), secrets, fast_timings());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), c.kind) << session.error().to_string();
    EXPECT_EQ(session.error().text().rfind(c.starts, 0), 0u)
        << session.error().text().substr(0, 300);
    EXPECT_NE(session.error().text().find(c.contains), std::string::npos)
        << session.error().text().substr(0, 300);
    EXPECT_LT(session.error().text().size(), 8192u);
    expect_no_secrets(session.error().to_string());
  }
}

TEST(DxTradeConnect, PushChannelEndingBeforeTheAccountsFailsTheLogin) {
  struct Case {
    const char* fail;
    std::string starts;
  };
  const Case cases[] = {
      {"ws-close-before-accounts",
       "the push channel closed during the initial snapshot (close code 1000), before the "
       "account list arrived"},
      {"ws-reset-before-accounts", "the push channel failed during the initial snapshot: "},
      {"ws-cut-mid-frame", "the push channel failed during the initial snapshot: "},
      {"ws-oversized-frame",
       "the push channel failed during the initial snapshot: WebSocket protocol error: message "
       "too big (the limit is 128 MiB), before the account list arrived"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    DxtradeSim sim(test::DxtradeSimOptions(test::sim_scenario("test.json")).with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto secrets = store();
    // allow_live: it is the broken channel that must fail the login, not the guard.
    auto session = connect(config_for(sim.base_url(), std::nullopt, true), secrets, fast_timings());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::WebSocket) << session.error().to_string();
    EXPECT_EQ(session.error().text().rfind(c.starts, 0), 0u) << session.error().text();
    EXPECT_NE(session.error().text().find("before the account list arrived"), std::string::npos);
  }
}

TEST(DxTradeHandleOnSim, RefusedSwitchAndHistoryRequestFail) {
  DxtradeSim sim(test::DxtradeSimOptions(test::sim_scenario("test.json")).with_fail("history-500"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto secrets = store();
  RecordedEnv recorded;
  auto session = connect(config_for(sim.base_url()), secrets, fast_timings(&recorded.env));
  ASSERT_TRUE(session) << session.error().to_string() << recorded.diag.text();
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  ASSERT_NE(handle, nullptr);

  auto unknown = handle->switch_account("9999999");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "HTTP error: HTTP 404 from " + sim.base_url() +
                                             "/api/accounts/switch?accountId=9999999: "
                                             R"({"message":"Account not found","status":"ERROR"})");
  EXPECT_EQ(handle->current_account(), "101");
  EXPECT_TRUE(handle->switch_account("L-202"));
  EXPECT_EQ(handle->current_account(), "L-202");

  auto history = handle->request_order_history(0, 1);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().text().rfind(
                "HTTP 500 from " + sim.base_url() + "/api/orders/historyToOrders?", 0),
            0u)
      << history.error().text();
  expect_no_secrets(history.error().to_string() + unknown.error().to_string());
}

// Texts holding "|" (and characters of two and four UTF-8 bytes) arrive whole: in the snapshot,
// and in an order history pushed on the stream.
TEST(DxTradeConnect, TextsHoldingBarsArriveWhole) {
  const std::string grin = "\xF0\x9F\x98\x80";
  const std::string history_text = "hist|caf\xC3\xA9|" + grin;
  ScenarioFile piped(test::sim_scenario("demo.json"), [&](Json& j) {
    Json& account = j["accountData"]["1001234"];
    account["positions"][0]["userLogin"] = "demo|desk";
    account["orders"][0]["clientOrderId"] = "gwt-uid|4411";
    account["history"][0]["clientOrderId"] = history_text;
  });
  DxtradeSim sim(piped.path);
  ASSERT_TRUE(sim.running()) << sim.error();
  testing::MemorySecretStore secrets;
  secrets.entries["username"] = "demo";
  secrets.entries["password"] = "demo-password";
  RecordedEnv recorded;
  auto session = connect(config_for(sim.base_url()), secrets, fast_timings(&recorded.env));
  ASSERT_TRUE(session) << session.error().to_string() << "\n" << recorded.diag.text();

  const AppState& state = session->state;
  ASSERT_EQ(state.positions.size(), 3u);
  EXPECT_EQ(state.positions[0].userLogin, "demo|desk");
  ASSERT_EQ(state.orders.size(), 2u);
  EXPECT_EQ(state.orders[0].clientOrderId.value_or("-"), "gwt-uid|4411");

  auto stream = std::move(*session->streamer).start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  ASSERT_TRUE(session->handle->request_order_history(0, std::int64_t{4'000'000'000'000}));
  std::optional<event::Orders> history;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!history) {
    std::optional<BrokerEvent> e;
    ASSERT_EQ(stream->events.recv_until(real_clock(), deadline, e), RecvStatus::Ok)
        << "no order history";
    if (auto* orders = std::get_if<event::Orders>(&*e)) history = std::move(*orders);
  }
  std::vector<std::string> ids;
  for (const Order& o : history->orders) ids.push_back(o.clientOrderId.value_or("-"));
  EXPECT_NE(std::find(ids.begin(), ids.end(), history_text), ids.end());
  { EventReceiver gone = std::move(stream->events); }
  stream->reader.join();
}

TEST(DxTradeConnect, Tls) {
  auto certs = test::make_test_certs();
  auto other = test::make_test_certs("DNS:other.example");
  ASSERT_TRUE(certs && other) << "openssl failed";
  {
    SCOPED_TRACE("trusted");
    DxtradeSim sim(test::DxtradeSimOptions(test::sim_scenario("test.json"))
                       .with_tls(certs->server_cert, certs->server_key));
    ASSERT_TRUE(sim.running()) << sim.error();
    CertFileEnv env(certs->ca_cert);
    auto secrets = store();
    RecordedEnv recorded;
      auto session = connect(config_for(sim.base_url()), secrets, fast_timings(&recorded.env));
      ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_EQ(session->state.current_account_id(), "101");
    // One TLS handshake for the whole login.
    EXPECT_EQ(http_transports(sim).size(), 1u);
  }
  {
    SCOPED_TRACE("untrusted");
    DxtradeSim sim(test::DxtradeSimOptions(test::sim_scenario("test.json"))
                       .with_tls(certs->server_cert, certs->server_key));
    ASSERT_TRUE(sim.running()) << sim.error();
    CertFileEnv env("");
    auto secrets = store();
    auto session = connect(config_for(sim.base_url()), secrets, fast_timings());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Http);
  }
  {
    SCOPED_TRACE("other host name");
    DxtradeSim sim(test::DxtradeSimOptions(test::sim_scenario("test.json"))
                       .with_tls(other->server_cert, other->server_key));
    ASSERT_TRUE(sim.running()) << sim.error();
    CertFileEnv env(other->ca_cert);
    auto secrets = store();
    auto session = connect(config_for(sim.base_url()), secrets, fast_timings());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Http);
  }
}

}  // namespace
}  // namespace larkdesk::dxtrade
