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

namespace larkdesk::dxtrade {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using test::FakeHttp;

TEST(SelectAccount, RealWaitsPassOnTheInjectedClock) {
  // The program's pause, drain and settings wait, taken on a manual clock: the drain's silent
  // reads move it by their 500 ms time-out.
  test::ManualClock clock;
  ConnectTimings timings;
  timings.clock = &clock;

  auto wire = std::make_shared<FakeWire>();
  wire->clock = &clock;
  HandshakeResult first{AppState{}, "track-1", std::make_unique<FakeWebSocket>(wire)};
  Account a1;
  a1.id = "A1";
  a1.paper = true;
  first.state.account = a1;
  first.state.accounts = {a1};

  FakeHttp http;
  CookieJar jar;
  auto selection =
      select_account(AccountConfig{.id = "A1", .allow_live = false},
                     LoginContext{http, "http://p", "csrf-1", jar}, std::move(first), timings);
  ASSERT_TRUE(selection) << selection.error().to_string();

  std::vector<Clock::Duration> sleeps = clock.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.front(), Clock::Duration(2s));       // pause after the switch
  EXPECT_EQ(sleeps.back(), Clock::Duration(500ms));     // wait after the settings frame
  EXPECT_EQ(clock.elapsed(), Clock::Duration(4500ms));  // 2 s pause, 2 s drain, 0.5 s wait
  EXPECT_EQ(wire->reads, 4);                            // the drain: 2 s of 500 ms reads
  ASSERT_EQ(http.sent().size(), 1u);
  EXPECT_EQ(http.sent()[0].url, "http://p/api/accounts/switch?accountId=A1");
  ASSERT_EQ(wire->sent.size(), 1u);
  EXPECT_EQ(wire->sent[0], "text:" + settings_frame(stock_route_key("A1"), "SMART"));
  EXPECT_EQ(selection->default_stock_route, "SMART");
}

}  // namespace
}  // namespace larkdesk::dxtrade
