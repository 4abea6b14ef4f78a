// The account selection after the first handshake, on a fake platform and a manual clock.

#include "dxtrade/select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dxtrade/requests.hpp"
#include "fake_http.hpp"
#include "fake_websocket.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_diagnostics.hpp"

namespace larkdesk::dxtrade {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using test::FakeHttp;

/// The selection of A1, the paper account the platform is on, with the program's waits on a
/// manual clock, a fake platform and a push channel that delivers `timeline`.
struct SelectingA1 {
  test::ManualClock clock;
  test::RecordingDiagnostics diag;
  Env env{clock, diag};
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  FakeHttp http;
  CookieJar jar;

  Result<Selection> run(std::deque<FakeWire::Arrival> timeline = {}) {
    ConnectTimings timings;
    timings.env = &env;
    wire->clock = &clock;
    wire->timeline = std::move(timeline);
    HandshakeResult first{AppState{}, "track-1", std::make_unique<FakeWebSocket>(wire)};
    Account a1;
    a1.id = "A1";
    a1.paper = true;
    first.state.account = a1;
    first.state.accounts = {a1};
    return select_account(AccountConfig{.id = "A1", .allow_live = false},
                          LoginContext{http, "http://p", "csrf-1", jar}, std::move(first), timings);
  }
};

TEST(SelectAccount, RealWaitsPassOnTheInjectedClock) {
  // The program's pause, drain and settings wait, taken on a manual clock: the drain's silent
  // reads move it by their 500 ms time-out.
  SelectingA1 s;
  auto selection = s.run();
  ASSERT_TRUE(selection) << selection.error().to_string();

  std::vector<Clock::Duration> sleeps = s.clock.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.front(), Clock::Duration(2s));         // pause after the switch
  EXPECT_EQ(sleeps.back(), Clock::Duration(500ms));       // wait after the settings frame
  EXPECT_EQ(s.clock.elapsed(), Clock::Duration(4500ms));  // 2 s pause, 2 s drain, 0.5 s wait
  EXPECT_EQ(s.wire->reads, 4);                            // the drain: 2 s of 500 ms reads
  ASSERT_EQ(s.http.sent().size(), 1u);
  EXPECT_EQ(s.http.sent()[0].url, "http://p/api/accounts/switch?accountId=A1");
  ASSERT_EQ(s.wire->sent.size(), 1u);
  EXPECT_EQ(s.wire->sent[0], "text:" + settings_frame(stock_route_key("A1"), "SMART"));
  EXPECT_EQ(selection->default_stock_route, "SMART");
  EXPECT_EQ(s.diag.text(),
            "[connect] Account switch: target=A1, current=Some(\"A1\"), needs_new_ws=false\n"
            "[connect] Pre-drain short locate: 0 destinations, 0 requests\n"
            "[connect] Post-drain short locate: 0 destinations, 0 requests\n"
            "[connect] Final short locate: 0 destinations, 0 requests\n");
}

std::string destinations(const std::string& code) {
  std::string json = R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[")" +
                     code + R"("]}})";
  return std::to_string(json.size()) + "|" + json;
}

TEST(SelectAccount, TheDrainEndsAtItsDeadlineAndLosesNothing) {
  // The drain runs from 2 s to 4 s (after the pause). A frame still arriving at 4 s is read
  // whole into the state; one that starts later stays on the socket for the stream.
  struct Case {
    const char* name;
    std::deque<FakeWire::Arrival> timeline;
    Clock::Duration elapsed;  // up to the settings frame, whose 0.5 s wait follows
    std::vector<std::string> drained;
    std::string left_on_socket;
  };
  const Case cases[] = {
      {"silent", {}, 4s, {}, ""},
      {"a frame in the drain, then silence", {{3s, 3s, text_message(destinations("D1"))}}, 4s,
       {"D1"}, ""},
      {"a frame in progress at the deadline",
       {{3900ms, 4300ms, text_message(destinations("D1"))},
        {4400ms, 4400ms, text_message(destinations("D2"))}},
       4300ms,
       {"D1"},
       destinations("D2")},
      {"a frame after the deadline", {{4100ms, 4100ms, text_message(destinations("D2"))}}, 4s, {},
       destinations("D2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectingA1 s;
    auto selection = s.run(c.timeline);
    ASSERT_TRUE(selection) << selection.error().to_string();
    EXPECT_EQ(s.clock.elapsed(), c.elapsed + 500ms);
    EXPECT_EQ(selection->push.state.short_locate_destinations, c.drained);
    for (auto timeout : s.wire->read_timeouts) EXPECT_LE(timeout, kDrainReadTimeout);
    if (c.left_on_socket.empty()) {
      EXPECT_TRUE(s.wire->timeline.empty());
    } else {
      auto next = selection->push.socket->read(10s);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->payload, c.left_on_socket);
    }
  }
}

}  // namespace
}  // namespace larkdesk::dxtrade
