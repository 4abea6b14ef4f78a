// The push session against the platform simulator (real sockets on 127.0.0.1).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "dxtrade/auth.hpp"
#include "dxtrade/ws.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/recording_diagnostics.hpp"

namespace larkdesk::dxtrade {
namespace {

using namespace std::chrono_literals;
using larkdesk::test::DxtradeSim;
using larkdesk::test::DxtradeSimOptions;
using larkdesk::test::sim_scenario;

// The session cookies test.json hands out at login.
const char* kCookies = "DXSESSION=sess1; JSESSIONID=auth1";

// Builds new options on each call, so a failure mode or certificate set by one test does not carry
// over to the next.
DxtradeSimOptions scenario() { return DxtradeSimOptions(sim_scenario("test.json")); }

/// Where the sessions of these tests write their lines.
const Env& recorded_env() {
  // Both are static because the returned reference must stay valid after the call, also for a
  // stream's reader thread. diag comes first since env is built from it.
  static test::RecordingDiagnostics diag;
  static const Env env{real_clock(), diag};
  return env;
}

/// Short waits for the library tests; the program keeps the default ones.
HandshakeTimings quick() { return {.snapshot = 5s, .settle = 500ms, .read_timeout = 1s}; }

// Looks at both ends of one handshake: the state gathered from the pushed messages, and the
// upgrade request as the simulator logged it.
TEST(SimHandshake, CollectsTheSnapshotWithTheBrowserUpgradeRequest) {
  DxtradeSim sim(scenario());
  ASSERT_TRUE(sim.running()) << sim.error();
  auto r = handshake(sim.base_url(), kCookies, recorded_env(), quick());
  ASSERT_TRUE(r) << r.error().to_string();
  const AppState& s = r->state;
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.status_text, "Connected");
  EXPECT_EQ(r->tracking_id.size(), 36u);
  ASSERT_TRUE(s.account);
  EXPECT_EQ(s.account->id, "101");
  EXPECT_EQ(s.accounts.size(), 3u);
  ASSERT_TRUE(s.metrics);
  EXPECT_EQ(s.metrics->equity, 1000.0);
  EXPECT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.orders.size(), 1u);
  EXPECT_FALSE(s.short_locate_destinations.empty());
  EXPECT_FALSE(s.default_routes.empty());
  // The socket is handed over with the configured read time-out, whatever shorter waits the
  // deadlines called for.
  EXPECT_EQ(r->socket->read_timeout(), 1s);

  auto upgrades = sim.http_requests("/client/connector");
  ASSERT_EQ(upgrades.size(), 1u);
  const std::string url = websocket_url(sim.base_url());
  // The logged target has no scheme or host, so the expected URL is cut at its path; a query, if
  // there is one, stays in the comparison.
  EXPECT_EQ(upgrades[0]["target"], url.substr(url.find("/client/connector")));
  std::vector<std::string> names;
  for (const auto& h : upgrades[0]["headers"]) names.push_back(h[0].get<std::string>());
  // The order is checked as well as the names, and the index lookups below depend on it: 0 is
  // Host, 1 is Cookie, 2 is Origin.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                             "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(upgrades[0]["headers"][0][1], "127.0.0.1:" + std::to_string(sim.port()));
  EXPECT_EQ(upgrades[0]["headers"][1][1], kCookies);
  EXPECT_EQ(upgrades[0]["headers"][2][1], sim.base_url());
}

// A refused upgrade is an error carrying the HTTP status, not a handshake with an empty state.
TEST(SimHandshake, WithoutSessionCookiesTheUpgradeIsRefused) {
  DxtradeSim sim(scenario());
  ASSERT_TRUE(sim.running()) << sim.error();
  auto r = handshake(sim.base_url(), "", recorded_env(), quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "WebSocket error: HTTP error: 403 Forbidden");
}

// A close from the platform in the middle of the snapshot still counts as success. With a settle
// time of 3 s, finishing in under 2 s is possible only if the close ends the wait.
TEST(SimHandshake, CloseDuringTheSnapshotKeepsWhatArrived) {
  DxtradeSim sim(scenario().with_fail("ws-close-during-snapshot"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto start = std::chrono::steady_clock::now();
  auto r = handshake(sim.base_url(), kCookies, recorded_env(),
                     {.snapshot = 5s, .settle = 3s, .read_timeout = 1s});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the close ended the settle phase
  EXPECT_TRUE(r->state.connected);
  ASSERT_TRUE(r->state.account);
  EXPECT_EQ(r->state.accounts.size(), 3u);
  EXPECT_EQ(r->tracking_id.size(), 36u);
}

// Silence is not an error either: the result says connected but holds no account, so success alone
// does not mean that an account is there. The 10 s read time-out is far longer than the 600 ms
// window, so the read has to be shortened to the time left.
TEST(SimHandshake, SilentPlatformEndsAtTheDeadline) {
  DxtradeSim plain(scenario().with_fail("ws-silent"));
  ASSERT_TRUE(plain.running()) << plain.error();
  auto start = std::chrono::steady_clock::now();
  auto r = handshake(plain.base_url(), kCookies, recorded_env(),
                     {.snapshot = 600ms, .settle = 3s, .read_timeout = 10s});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 600ms + 1s);  // not the 10 s of a read begun before the deadline
  EXPECT_TRUE(r->state.connected);
  EXPECT_FALSE(r->state.account);
  EXPECT_TRUE(r->state.accounts.empty());
}

// Junk messages are skipped; a text holding a "|" arrives whole.
TEST(SimHandshake, JunkIsSkippedAndTextsWithBarsArrive) {
  for (const char* mode : {"ws-junk", "ws-pipe-in-json"}) {
    SCOPED_TRACE(mode);
    DxtradeSim sim(scenario().with_fail(mode));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto r = handshake(sim.base_url(), kCookies, recorded_env(), quick());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->state.account);
    EXPECT_EQ(r->state.account->id, "101");
    EXPECT_EQ(r->state.orders.size(), 1u);
    // Both modes must yield the same account and order. The description with a bar shows up only
    // in the second mode, which proves that the text was not cut at its inner "|".
    bool piped = false;
    for (const Instrument& i : r->state.instruments)
      piped = piped || i.description == std::optional<std::string>("Pipe | Fitting Co");
    EXPECT_EQ(piped, std::string(mode) == "ws-pipe-in-json");
  }
}

TEST(SimHandshake, OverTlsWithTheTestAuthority) {
  auto certs = larkdesk::test::make_test_certs();
  if (!certs) GTEST_SKIP() << "openssl could not make test certificates";
  DxtradeSim sim(scenario().with_tls(certs->server_cert, certs->server_key));
  ASSERT_TRUE(sim.running()) << sim.error();
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  std::optional<std::string> saved;
  if (const char* old = std::getenv("SSL_CERT_FILE")) saved = old;
  setenv("SSL_CERT_FILE", certs->ca_cert.c_str(), 1);
  auto r = handshake(sim.base_url(), kCookies, recorded_env(), quick());
  auto by_name = handshake(sim.base_url("localhost"), kCookies, recorded_env(), quick());
  // The variable is restored before the first ASSERT on the results, since a failing ASSERT leaves
  // the test at once and later tests would inherit the test authority.
  if (saved) {
    setenv("SSL_CERT_FILE", saved->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->state.account);
  EXPECT_EQ(r->state.accounts.size(), 3u);
  // localhost is in the certificate too (and may resolve to ::1 first: each address is tried).
  EXPECT_TRUE(by_name) << by_name.error().to_string();
  // System roots only.
  auto refused = handshake(sim.base_url(), kCookies, recorded_env(), quick());
  // The same server was accepted a moment ago, so this shows that the trusted roots are looked up
  // for each handshake and that an unknown issuer is refused.
  EXPECT_FALSE(refused);
}

// Returns nothing for every status but Ok, so the caller cannot tell a time-out from a stream that
// has ended.
std::optional<BrokerEvent> next_event(EventReceiver& rx, std::chrono::milliseconds limit) {
  std::optional<BrokerEvent> e;
  if (rx.recv_until(real_clock(), std::chrono::steady_clock::now() + limit, e) != RecvStatus::Ok)
    return {};
  return e;
}

TEST(ThreadedSimStream, DeliversPushesTicksAndPongsAndClosesWhenTheReceiverGoes) {
  DxtradeSim sim(scenario());
  ASSERT_TRUE(sim.running()) << sim.error();
  auto r = handshake(sim.base_url(), kCookies, recorded_env(), quick());
  ASSERT_TRUE(r) << r.error().to_string();
  // A settings frame makes the platform push USER_SETTINGS on the stream.
  ASSERT_TRUE(r->socket->send_text(
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_101 STOCK":"ROUTE1"}},"type":"SAVE_USER_SETTINGS"})"));
  // The streamer takes over the socket, so the settings frame has to be sent before this line. The
  // short read time-out keeps the reader from sitting long in one silent read.
  DxTradeStreamer streamer(std::move(r->socket), recorded_env(), {.read_timeout = 100ms});
  auto stream = std::move(streamer).start();
  ASSERT_TRUE(stream);

  bool settings = false;
  int ticks = 0;
  auto end = std::chrono::steady_clock::now() + 10s;
  // Settings and ticks may arrive in either order and mixed with other events, so the loop runs
  // until it has seen both. No new wait starts after 10 s, and each lasts at most 2 s, so it ends
  // after about 12 s at worst.
  while ((!settings || ticks < 2) && std::chrono::steady_clock::now() < end) {
    auto e = next_event(stream->events, 2s);
    ASSERT_TRUE(e) << "the stream ended early";
    if (auto* u = std::get_if<event::UserSettings>(&*e))
      settings = u->settings.count("DEFAULT_ORDER_ROUTE_101 STOCK") == 1;
    if (std::holds_alternative<event::Tick>(*e)) ++ticks;
  }
  EXPECT_TRUE(settings);
  EXPECT_GE(ticks, 2);
  // The platform pings every 300 ms; each ping is answered.
  EXPECT_TRUE(sim.wait_for_log(
      [](const std::vector<nlohmann::json>& lines) {
        // value() falls back to an empty string, so log lines without these keys are passed over
        // instead of throwing.
        for (const auto& l : lines)
          if (l.value("kind", "") == "ws" && l.value("opcode", "") == "pong") return true;
        return false;
      },
      5s));

  auto dropped = std::chrono::steady_clock::now();
  { EventReceiver gone = std::move(stream->events); }
  // Destroying the receiver is the only stop signal given here; the join returns once the reader
  // has noticed it, and the 2 s limit includes that delay.
  stream->reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 2s);
  EXPECT_TRUE(sim.wait_for_log(
      [](const std::vector<nlohmann::json>& lines) {
        // A logged close frame shows that the WebSocket was shut down by the protocol and not
        // merely dropped.
        for (const auto& l : lines)
          if (l.value("kind", "") == "ws" && l.value("opcode", "") == "close") return true;
        return false;
      },
      5s));
}

// The program's own waits: a silent platform holds the login for the 12 s snapshot window,
// not a 15 s read past it.
TEST(SlowSimHandshake, SilentPlatformWithTheRealWaits) {
  DxtradeSim sim(scenario().with_fail("ws-silent"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto start = std::chrono::steady_clock::now();
  // No timings are passed, so the defaults apply. The bounds of 12 s and 13 s rule out a full 15 s
  // read, even one begun at the very start.
  auto r = handshake(sim.base_url(), kCookies, recorded_env());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_GE(took, 12s);
  EXPECT_LE(took, 12s + 1s);
  EXPECT_TRUE(r->state.connected);
  // The last read of the window had to be cut short, yet the socket ends up with the full 15 s
  // again.
  EXPECT_EQ(r->socket->read_timeout(), 15s);
}

}  // namespace
}  // namespace larkdesk::dxtrade
