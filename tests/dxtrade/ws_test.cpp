// The push session: address and upgrade request, snapshot collection and the stream thread,
// with a scripted socket.

#include "dxtrade/ws.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "dxtrade/auth.hpp"
#include "fake_websocket.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_diagnostics.hpp"

namespace larkdesk::dxtrade {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The tracking ids under test are sent as a bare segment that ends in "|", without a length
// prefix. Two different values show which frame's id was kept.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kId2 = "11111111-2222-3333-4444-555555555555";

// Builds one length-prefixed message, with the size counted in bytes: framed("{}") is "2|{}".
// Messages are joined into one frame by putting "|" between them.
std::string framed(const std::string& json) { return std::to_string(json.size()) + "|" + json; }

// This message ends the snapshot window in the collection tests. It names A1 as the current
// account and lists two available ones, so the tests can tell the two fields apart.
const std::string kAccounts = framed(
    R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A1","paperMoney":true},"availableAccounts":[{"id":"A1"},{"id":"A2"}]}})");
// Belongs to A1, the current account of kAccounts. The equity is written as an integer and read
// back as the floating-point value 100.0.
const std::string kMetrics =
    framed(R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":100}}})");
const std::string kPositions =
    framed(R"({"type":"POSITIONS","accountId":"A1","body":[{"uid":"p1","quantity":5}]})");
// Often placed last in a script or timeline, where its presence or absence in the state shows
// whether reading went too far.
const std::string kDestinations =
    framed(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["LOC1"]}})");

TEST(WebSocketAddress, RewritesSchemeAndAppendsTheConnectorQuery) {
  const std::string query =
      "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
      "&sessionState=dx-new&guest-mode=false";
  struct Case {
    const char* base;
    std::string url;
  };
  const Case cases[] = {
      {"https://trade.example.com", "wss://trade.example.com" + query},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080" + query},
      {"https://h/x/https://y", "wss://h/x/wss://y" + query},
      {"host.only", "host.only" + query},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(websocket_url(c.base), c.url);
  }
}

TEST(UpgradeRequest, ExactlyTheseHeadersInOrder) {
  // Host carries the authority alone, with its port but without scheme or path, while Origin
  // repeats the base address whole. HeaderList is compared as a sequence, so a changed order fails
  // too.
  net::HeaderList h = upgrade_headers("https://trade.example.com:8443/base", "a=1; b=2", "KEY==");
  net::HeaderList expected = {
      {"Host", "trade.example.com:8443"},
      {"Cookie", "a=1; b=2"},
      {"Origin", "https://trade.example.com:8443/base"},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "KEY=="},
  };
  EXPECT_EQ(h, expected);
  // Without a scheme the host starts at the first character and ends at the first slash.
  EXPECT_EQ(upgrade_headers("plainhost/path", "", "k")[0].second, "plainhost");
}

// The socket is moved into the collection, so the shared wire is what lets a test look at the
// remaining script, the sent messages and the time-out afterwards.
struct Collected {
  Result<HandshakeResult> result;
  std::shared_ptr<FakeWire> wire;
};

// Runs a collection against the real clock, so the windows in `timings` cost real time and tests
// pass short ones. The diagnostics recorder is local, so what a collection reports is not checked
// through this helper.
Collected collect(std::deque<Result<net::WsMessage>> script, HandshakeTimings timings = {}) {
  auto wire = std::make_shared<FakeWire>();
  wire->script = std::move(script);
  test::RecordingDiagnostics diag;
  const Env env{real_clock(), diag};
  return {collect_snapshot(std::make_unique<FakeWebSocket>(wire), env, timings), wire};
}

TEST(Handshake, AccountsFrameEndsSnapshotAndSettleKeepsApplying) {
  // The accounts frame ends the snapshot long before its 5 s. What follows it in the script, a
  // time-out, the positions under a second id and the destinations, must be taken in during the
  // 300 ms of settling, so one time-out must not end that window.
  HandshakeTimings t{.snapshot = 5s, .settle = 300ms, .read_timeout = 50ms};
  auto c = collect(
      {text(kId + "|"), of_kind(net::WsMessageKind::Ping, "p"), text(kAccounts + "|" + kMetrics),
       of_kind(net::WsMessageKind::TimedOut), text(kId2 + "|" + kPositions), text(kDestinations)},
      t);
  const AppState& s = c.result->state;
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.status_text, "Connected");
  EXPECT_EQ(c.result->tracking_id, kId);  // settle keeps the first id
  ASSERT_TRUE(s.account);
  EXPECT_EQ(s.account->id, "A1");
  EXPECT_EQ(s.accounts.size(), 2u);
  ASSERT_TRUE(s.metrics);  // later in the accounts frame: the whole frame is applied
  EXPECT_EQ(s.metrics->equity, 100.0);
  EXPECT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.short_locate_destinations, std::vector<std::string>{"LOC1"});
  EXPECT_EQ(c.wire->timeout, 50ms);
  EXPECT_TRUE(c.wire->sent.empty());  // nothing is answered during collection
}

// The two phases treat ids differently. While settling, an id fills an empty place but does not
// replace a known one; during the snapshot the latest id wins.
TEST(Handshake, SettleTakesTheTrackingIdOnlyWhenNoneIsKnown) {
  HandshakeTimings t{.snapshot = 5s, .settle = 200ms, .read_timeout = 20ms};
  // The accounts come first and without an id, so both ids fall into the settle window: kId2 fills
  // the empty place and kId is then ignored.
  auto c = collect({text(kAccounts), text(kId2 + "|"), text(kId + "|")}, t);
  EXPECT_EQ(c.result->tracking_id, kId2);
  // Here both ids precede the accounts, so kId2 overwrites kId.
  auto d = collect({text(kId + "|"), text(kId2 + "|"), text(kAccounts)}, t);
  EXPECT_EQ(d.result->tracking_id, kId2);  // the snapshot phase replaces it
}

TEST(Handshake, CloseOrErrorBeforeTheAccountsFailsAfterThemKeepsWhatArrived) {
  // Both windows last 5 s, so finishing within the 2 s checked below shows that the close or error
  // ended the collection, not a deadline.
  HandshakeTimings t{.snapshot = 5s, .settle = 5s, .read_timeout = 20ms};
  struct Case {
    const char* name;
    // What the script delivers at the point of interruption: either a close message or a failed
    // read.
    Result<net::WsMessage> stop;
    bool after_accounts;
    std::string error;  // empty: collection succeeds
  };
  // The code and the reason are filled in because both must appear in the error text of the first
  // case.
  net::WsMessage going_away = of_kind(net::WsMessageKind::Close).value();
  going_away.close_code = 1001;
  going_away.payload = "bye";
  const Case cases[] = {
      {"close during snapshot", going_away, false,
       "the push channel closed during the initial snapshot (close code 1001, reason: bye), "
       "before the account list arrived"},
      {"error during snapshot", fail(Error::websocket("reset")), false,
       "the push channel failed during the initial snapshot: reset, before the account list "
       "arrived"},
      {"close during settle", of_kind(net::WsMessageKind::Close), true, ""},
      {"error during settle", fail(Error::websocket("reset")), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Positions arrive first in all cases. They do not count as a usable snapshot: without the
    // account list the collection still fails.
    std::deque<Result<net::WsMessage>> script = {text(kId + "|" + kPositions)};
    // With the accounts in the script, the stop that follows falls into the settle window instead
    // of the snapshot window.
    if (c.after_accounts) script.push_back(text(kAccounts));
    script.push_back(c.stop);
    script.push_back(text(kDestinations));  // never read
    auto start = std::chrono::steady_clock::now();
    auto got = collect(script, t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Just the destinations are left, so the stop was consumed and nothing was read after it.
    EXPECT_EQ(got.wire->script.size(), 1u);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.result);
      // Both kind and wording are pinned by comparing with a complete error, so a reworded message
      // must be changed in the cases too.
      EXPECT_EQ(got.result.error(), Error::websocket(c.error));
      continue;
    }
    ASSERT_TRUE(got.result) << got.result.error().to_string();
    EXPECT_TRUE(got.result->state.connected);
    EXPECT_EQ(got.result->tracking_id, kId);
    EXPECT_TRUE(got.result->state.account.has_value());
    EXPECT_TRUE(got.result->state.short_locate_destinations.empty());
  }
}

TEST(Handshake, SilentPlatformReturnsAtTheDeadline) {
  // One read time-out of 200 ms is shorter than the 300 ms window, so a single silent read must
  // not end it. The upper bound of 450 ms shows that the 5 s settle window is not entered without
  // accounts.
  HandshakeTimings t{.snapshot = 300ms, .settle = 5s, .read_timeout = 200ms};
  auto start = std::chrono::steady_clock::now();
  auto c = collect({}, t);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + 150ms);
  // Silence up to the deadline is a success, unlike a close or an error: the state counts as
  // connected, but account and tracking id stay empty and the socket is handed over for further
  // reading.
  EXPECT_TRUE(c.result->state.connected);
  EXPECT_EQ(c.result->state.status_text, "Connected");
  EXPECT_FALSE(c.result->state.account);
  EXPECT_EQ(c.result->tracking_id, "");
  ASSERT_TRUE(c.result->socket);
}

TEST(Handshake, AccountsWithUndecodableBodyDoNotEndTheSnapshot) {
  HandshakeTimings t{.snapshot = 300ms, .settle = 5s, .read_timeout = 20ms};
  auto start = std::chrono::steady_clock::now();
  // The type says ACCOUNTS but the body is an array instead of an object. The window must end on a
  // decoded account list, not on the type name.
  auto c = collect({text(framed(R"({"type":"ACCOUNTS","body":[{"x":1}]})"))}, t);
  // No settle phase of 5 s was entered; the snapshot ran to its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(c.result->state.account);
}

/// Collection with the real window lengths and read time-out, on a manual clock, of a wire that
/// delivers `timeline`.
struct TimelineCollection {
  // The wire keeps a plain pointer to this clock, and the socket inside the result reads through
  // that wire. The collection must therefore outlive the result of run().
  test::ManualClock clock;
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();

  // An arrival gives the time its first bytes come in, the time it is complete, and the message.
  // No timings are passed on, which selects the default windows.
  Result<HandshakeResult> run(std::deque<FakeWire::Arrival> timeline) {
    wire->clock = &clock;
    wire->timeline = std::move(timeline);
    test::RecordingDiagnostics diag;
    const Env env{clock, diag};
    return collect_snapshot(std::make_unique<FakeWebSocket>(wire), env);
  }
};

TEST(Handshake, WindowsEndAtTheirDeadlineOnTheInjectedClock) {
  // The real window lengths and the real 15 s read time-out, on a manual clock: a channel that
  // falls silent in a window ends that window at its deadline, not one read time-out later.
  struct Case {
    const char* name;
    std::deque<FakeWire::Arrival> timeline;
    // Expected reading of the manual clock when collection returns, counted from its start.
    Clock::Duration elapsed;
    bool positions;
  };
  // Settling lasts 3 s from the completed accounts frame: 1 s + 3 s = 4 s, and 12 s + 3 s = 15 s
  // for accounts that complete just as the snapshot window ends. Positions at 2 s do not extend
  // it, so that case also ends at 4 s.
  const Case cases[] = {
      {"silent platform: the 12 s snapshot window only", {}, 12s, false},
      {"accounts at 1 s, then silent: the 3 s settle window", {{1s, 1s, text_message(kAccounts)}},
       4s, false},
      {"silent after a frame inside the settle window",
       {{1s, 1s, text_message(kAccounts)}, {2s, 2s, text_message(kPositions)}},
       4s,
       true},
      {"accounts at the last moment of the snapshot window",
       {{11s, 12s, text_message(kAccounts)}, {14s, 14s, text_message(kPositions)}},
       15s,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimelineCollection collection;
    auto r = collection.run(c.timeline);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->state.connected);
    // Exact equality is possible because the time is simulated; the tests on the real clock need
    // tolerances.
    EXPECT_EQ(collection.clock.elapsed(), c.elapsed);
    EXPECT_EQ(r->state.positions.size(), c.positions ? 1u : 0u);
    // Waits may be cut down to fit what is left of a window, but none may be longer than the
    // normal read time-out.
    for (auto timeout : collection.wire->read_timeouts) EXPECT_LE(timeout, kHandshakeReadTimeout);
  }
}

TEST(Handshake, AFrameArrivingAtTheDeadlineIsReadWholeAndLaterOnesStay) {
  // The settle window ends at 4 s. A frame whose first bytes are in before then is read whole
  // (up to one read time-out more); one that starts after it is left to the next reader.
  struct Case {
    const char* name;
    Clock::Duration positions_begin;
    Clock::Duration positions_complete;
    Clock::Duration elapsed;
    bool positions_in_snapshot;
  };
  // The deadline is 1 s + 3 s = 4 s and a frame under way gets up to 15 s more, so 19 s is the
  // last moment at which it can complete. At 20 s it is too late: collection still returns at 19
  // s, without the positions.
  const Case cases[] = {
      {"in progress at the deadline", 3900ms, 4400ms, 4400ms, true},
      {"in progress, completes at the last moment", 3900ms, 19s, 19s, true},
      {"in progress longer than one read time-out", 3900ms, 20s, 19s, false},
      {"starts after the deadline", 4100ms, 4200ms, 4s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimelineCollection collection;
    // The destinations at 30 s lie beyond all the windows. They are the next message for the
    // socket once the positions have been taken.
    auto r = collection.run({{1s, 1s, text_message(kAccounts)},
                             {c.positions_begin, c.positions_complete, text_message(kPositions)},
                             {30s, 30s, text_message(kDestinations)}});
    ASSERT_TRUE(r) << r.error().to_string();
    // Checked before the extra read below, which moves the same clock forward.
    EXPECT_EQ(collection.clock.elapsed(), c.elapsed);
    EXPECT_EQ(r->state.positions.size(), c.positions_in_snapshot ? 1u : 0u);
    EXPECT_TRUE(r->state.short_locate_destinations.empty());
    // Nothing is lost: what the window did not take is the socket's next message.
    auto next = r->socket->read(kHandshakeReadTimeout * 2);
    // The doubled time-out of 30 s is needed to reach the destinations: from 4.4 s a single one of
    // 15 s would end at 19.4 s, before they arrive at 30 s.
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload, c.positions_in_snapshot ? kDestinations : kPositions);
  }
}

TEST(Handshake, ConnectFailureIsAWebSocketError) {
  test::RecordingDiagnostics diag;
  // Relies on nothing listening on port 1 of the loopback address. The connect limit of 2 s bounds
  // the test should the attempt hang instead of being refused.
  auto r = handshake("http://127.0.0.1:1", "a=b", Env{real_clock(), diag}, {.connect = 2s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::WebSocket);
}

TEST(Handshake, RequestThatCannotBeBuiltFailsBeforeConnecting) {
  struct Case {
    const char* base;
    const char* cookie;
  };
  // In order: a scheme that is not HTTP, a missing host, a port that is not a number, and a cookie
  // whose line break would start a header of its own.
  const Case cases[] = {
      {"ftp://127.0.0.1:1", "a=b"},
      {"http://", "a=b"},
      {"http://127.0.0.1:port", "a=b"},
      {"http://127.0.0.1:1", "a=b\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    test::RecordingDiagnostics diag;
    auto r = handshake(c.base, c.cookie, Env{real_clock(), diag}, {.connect = 2s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::WebSocket);
    // Connection failures have the same error kind, so the prefix is what proves that the request
    // was refused while being built. rfind with position 0 tests for a prefix.
    EXPECT_EQ(r.error().text().rfind("Failed to build WS request: ", 0), 0u) << r.error().text();
  }
}

TEST(ReceiveFrame, DatesUndatedLocateRequestsAndReportsRejections) {
  // This calendar time is given to the manual clock, so the date filled into undated requests is
  // known exactly: 2024-03-05T14:30:00Z.
  const auto calendar = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 14h + 30min;
  test::ManualClock clock(test::ManualClock::Mode::Jump, calendar);
  test::RecordingDiagnostics diag;
  // Four messages in one frame: an update without a time, one with time 0, an order list without
  // times, and two rejections of which the second has an empty reason.
  const std::string frame =
      framed(R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"L1","symbol":"GME"}})") + "|" +
      framed(R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"L2","createdTime":0}})") + "|" +
      framed(R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":7,"symbol":"X"}]})") + "|" +
      framed(R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":)"
             R"({"orderStatus":"REJECTED","rejectReason":"No funds","symbol":"AAPL"}},)"
             R"({"messageCategory":"TRADE_LOG","parametersTO":)"
             R"({"orderStatus":"REJECTED","rejectReason":""}}]})");
  AtmosphereFrame f = receive_frame(std::string(frame), clock, diag);
  ASSERT_EQ(f.messages.size(), 4u);
  EXPECT_EQ(std::get<msg::ShortLocateUpdate>(f.messages[0]).request.created_at,
            "2024-03-05T14:30:00Z");
  // A time of 0 is a given date, the epoch, and must not be mistaken for a missing one and
  // replaced by the clock's.
  EXPECT_EQ(std::get<msg::ShortLocateUpdate>(f.messages[1]).request.created_at,
            "1970-01-01T00:00:00Z");
  EXPECT_EQ(std::get<msg::ShortLocateOrders>(f.messages[2]).requests.at(0).created_at,
            "2024-03-05T14:30:00Z");
  // One line per rejection with a reason, as the stream and the login see them.
  EXPECT_EQ(diag.text(), "[ws] ORDER REJECTED: symbol=AAPL reason=No funds\n");
}

TEST(ApplyMessage, AppliesEveryEventInOrder) {
  AppState s;
  // Accounts and metrics share one frame, so the loop has to apply both. Each message is moved
  // from, which leaves the parsed frame unusable afterwards.
  auto f = parse_atmosphere_frame(kAccounts + "|" + kMetrics);
  test::RecordingDiagnostics diag;
  for (DxTradeMessage& m : f.messages) apply_message(s, std::move(m), diag);
  ASSERT_TRUE(s.account);
  ASSERT_TRUE(s.metrics);
  // Besides becoming the current metrics, the values are cached under their account id.
  EXPECT_EQ(s.metrics_cache.count("A1"), 1u);
}

// ---- stream thread ----------------------------------------------------------------------------

std::vector<BrokerEvent> drain(EventReceiver& rx, std::chrono::milliseconds limit = 5s) {
  std::vector<BrokerEvent> out;
  // One deadline covers the whole drain, not each event, so a stream that keeps sending cannot
  // hold the test longer than `limit`.
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<BrokerEvent> e;
    RecvStatus st = rx.recv_until(real_clock(), end, e);
    // The end of the stream and the deadline both stop the loop. Callers see a stream that failed
    // to end through missing events or a join that blocks, not through this function.
    if (st != RecvStatus::Ok) break;
    out.push_back(std::move(*e));
  }
  return out;
}

TEST(ThreadedDxTradeStreamer, DeliversEventsInOrderAndEndsOnClose) {
  auto wire = std::make_shared<FakeWire>();
  // The first frame mixes a tracking id with two messages; the id yields no event. Ping, binary
  // and pong messages are put between the others to show that they yield none either.
  wire->script = {text(kId + "|" + kAccounts + "|" + kMetrics),
                  of_kind(net::WsMessageKind::TimedOut),
                  of_kind(net::WsMessageKind::Ping, "hb"),
                  of_kind(net::WsMessageKind::Binary, "bin"),
                  text(kPositions),
                  of_kind(net::WsMessageKind::Pong),
                  text(framed(R"({"type":"TRADE","body":[{"symbol":"A"},{"symbol":"B"}]})")),
                  of_kind(net::WsMessageKind::Close),
                  text(kDestinations)};
  test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};
  DxTradeStreamer streamer(std::make_unique<FakeWebSocket>(wire), env, {.read_timeout = 20ms});
  // start() is called on an rvalue, which uses up the streamer; from here on the test works with
  // the returned receiver and reader thread.
  auto stream = std::move(streamer).start();
  ASSERT_TRUE(stream);
  auto events = drain(stream->events);
  // Joining first makes sure that the thread has written its last diagnostic and released the
  // socket before either is looked at.
  stream->reader.join();
  std::string err = diag.text();

  std::vector<std::size_t> kinds;
  for (const BrokerEvent& e : events) kinds.push_back(discriminant(e));
  // By position: accounts 0, metrics 2, the read time-out 14, positions 4, and one 6 for each of
  // the two entries in the TRADE message. Changing the order of the variant's alternatives changes
  // these numbers.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 2, 14, 4, 6, 6}));
  EXPECT_EQ(std::get<event::PriceUpdate>(events[4]).quote.symbol, "A");
  EXPECT_EQ(err, "[ws] Server sent Close frame \u2014 stream ending\n");
  std::lock_guard lock(wire->mu);
  EXPECT_EQ(wire->timeout, 20ms);
  // The ping is answered with its own payload, and the thread sends a close of its own after
  // receiving one.
  EXPECT_EQ(wire->sent, (std::vector<std::string>{"pong:hb", "close"}));
  // The destinations placed after the close message stay unread.
  EXPECT_EQ(wire->script.size(), 1u);
  EXPECT_TRUE(wire->destroyed);
}

TEST(ThreadedDxTradeStreamer, TicksOnSilenceAndEndsOnAReadError) {
  auto wire = std::make_shared<FakeWire>();
  // Each time-out becomes an event of kind 14, while the failed read ends the stream without an
  // event: it shows up in the diagnostics alone, and a close is still sent.
  wire->script = {of_kind(net::WsMessageKind::TimedOut), of_kind(net::WsMessageKind::TimedOut),
                  fail(Error::websocket("Connection reset without closing handshake"))};
  test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};
  DxTradeStreamer streamer(std::make_unique<FakeWebSocket>(wire), env, {.read_timeout = 10ms});
  auto stream = std::move(streamer).start();
  ASSERT_TRUE(stream);
  auto events = drain(stream->events);
  stream->reader.join();
  EXPECT_EQ(diag.text(),
            "[ws] Stream error (closing): Connection reset without closing handshake\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(discriminant(events[0]), 14u);
  std::lock_guard lock(wire->mu);
  EXPECT_EQ(wire->sent, std::vector<std::string>{"close"});
}

TEST(ThreadedDxTradeStreamer, ClosesWithinOneTimeOutAfterTheReceiverIsDropped) {
  auto wire = std::make_shared<FakeWire>();
  test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};
  DxTradeStreamer streamer(std::make_unique<FakeWebSocket>(wire), env, {.read_timeout = 50ms});
  auto stream = std::move(streamer).start();
  ASSERT_TRUE(stream);
  std::optional<BrokerEvent> first;
  // Waiting for the first tick proves that the thread is running before its receiver is taken
  // away.
  ASSERT_EQ(stream->events.recv_until(real_clock(), std::chrono::steady_clock::now() + 5s, first),
            RecvStatus::Ok);
  EXPECT_EQ(discriminant(*first), 14u);
  auto dropped = std::chrono::steady_clock::now();
  { EventReceiver gone = std::move(stream->events); }
  stream->reader.join();
  // The thread notices the loss when it next tries to send, at the latest after the 50 ms read
  // time-out. The other 500 ms allow for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 50ms + 500ms);
  std::lock_guard lock(wire->mu);
  EXPECT_EQ(wire->sent, std::vector<std::string>{"close"});
  EXPECT_TRUE(wire->destroyed);
}

TEST(ThreadedDxTradeStreamer, ClosesWhenASendFindsTheReceiverGone) {
  auto wire = std::make_shared<FakeWire>();
  wire->script = {text(kPositions), text(kPositions)};
  // The delay leaves time to drop the receiver before the first message is delivered. With a read
  // time-out of 10 s no tick comes first, so it is the send of the positions that finds the
  // receiver gone.
  wire->script_delay = 300ms;
  test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};
  DxTradeStreamer streamer(std::make_unique<FakeWebSocket>(wire), env, {.read_timeout = 10s});
  auto stream = std::move(streamer).start();
  ASSERT_TRUE(stream);
  { EventReceiver gone = std::move(stream->events); }
  stream->reader.join();
  std::lock_guard lock(wire->mu);
  // The second message is never asked for: the first failed send ends the loop.
  EXPECT_EQ(wire->reads, 1);
  EXPECT_EQ(wire->sent, std::vector<std::string>{"close"});
}

}  // namespace
}  // namespace larkdesk::dxtrade
