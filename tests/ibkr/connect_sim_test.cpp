// connect against the gateway simulator: client identity, account choice, the live-account
// guard, the snapshot in the state, the summary request on the wire, and connect failures.

#include <gtest/gtest.h>

#include "ibkr/convert.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr_sim.hpp"
#include "support/closed_port.hpp"
#include "support/scenario_file.hpp"

namespace larkdesk::ibkr {
namespace {

using larkdesk::test::closed_port;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;
using test::config_for;
using test::fast_options;
using namespace std::chrono_literals;

class IbkrConnect : public ::testing::Test {
 protected:
  // Connects and returns the session with the lines connect said.
  Result<BrokerSession> connect_recording(const Config& config, std::string* err) {
    return connect_recording(config, err, fast_options(recorded_));
  }
  Result<BrokerSession> connect_recording(const Config& config, std::string* err,
                                          const ConnectOptions& options) {
    std::size_t first = recorded_.diag.lines().size();
    auto r = connect(config, options);
    *err = recorded_.diag.text(first);
    return r;
  }

  test::RecordedEnv recorded_;
};

TEST_F(IbkrConnect, FillsTheStateFromTheSnapshot) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  std::string err;
  auto s = connect_recording(config_for(sim.address()), &err);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(err, "[ibkr] connecting to " + sim.address() +
                     " with client_id=7\n"
                     "[ibkr] connected successfully (server_version=176)\n");

  const AppState& st = s->state;
  ASSERT_EQ(st.accounts.size(), 3u);
  EXPECT_EQ(st.accounts[2], account_from_ibkr("U9876543"));
  ASSERT_TRUE(st.account);
  EXPECT_EQ(*st.account, account_from_ibkr("DU1234567"));

  // Zero rows and rows of other accounts are dropped.
  ASSERT_EQ(st.positions.size(), 2u);
  EXPECT_EQ(st.positions[0].symbol, "AAPL");
  EXPECT_EQ(st.positions[0].quantity, 100);
  EXPECT_EQ(st.positions[1].symbol, "TSLA");
  EXPECT_EQ(st.positions[1].cost, 50 * 196.77);

  // Open orders of every account, with the statuses that arrived before them.
  ASSERT_EQ(st.orders.size(), 3u);
  EXPECT_EQ(st.orders[0].orderId, "101");
  EXPECT_EQ(st.orders[0].status, "WORKING");
  EXPECT_EQ(st.orders[0].quantity, 100);
  EXPECT_EQ(st.orders[0].limitPrice, 140.5);
  EXPECT_EQ(st.orders[1].account, "DU7654321");
  EXPECT_EQ(st.orders[1].tif, "GTC");
  // Its status arrives after the openOrder and does not change the converted order.
  EXPECT_EQ(st.orders[2].status, "WORKING");
  EXPECT_FALSE(st.orders[2].filledQuantity);

  ASSERT_TRUE(st.metrics);
  EXPECT_EQ(st.metrics->equity, 104512.37);
  EXPECT_EQ(st.metrics->netLiquidation, 104512.37);
  EXPECT_EQ(st.metrics->cashWithoutLoan, 52311.08);
  EXPECT_EQ(st.metrics->stockBuyingPower, 418049.48);
  EXPECT_EQ(st.metrics->availableFunds, 78384.28);
  EXPECT_EQ(st.metrics->initialMargin, 26128.09);
  EXPECT_EQ(st.metrics->maintenanceMargin, 20902.47);
  EXPECT_EQ(st.metrics->openPl, 1250.5);
  EXPECT_EQ(st.metrics->dayClosedPl, -75.25);
  EXPECT_FALSE(st.metrics->dayNetPl);

  EXPECT_EQ(s->unfetched, SnapshotParts{});
  EXPECT_EQ(s->handle->broker_name(), "ibkr");

  // The summary asks for group All and the 30 tags, in order.
  auto summary = sim.messages(62);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0][3], "All");
  EXPECT_EQ(summary[0][4], kSummaryTags);
  EXPECT_NE(summary[0][4].find(",PreviousDayEquityWithLoanValue,"), std::string::npos);
  // The P&L subscription is for the chosen account, model code "".
  ASSERT_TRUE(sim.wait_for_messages(92));
  auto pnl = sim.messages(92);
  ASSERT_EQ(pnl.size(), 1u);
  EXPECT_EQ(pnl[0][2], "DU1234567");
  EXPECT_EQ(pnl[0][3], "");
}

TEST_F(IbkrConnect, ChoosesTheConfiguredManagedAccount) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  struct Case {
    std::optional<std::string> configured;
    std::string chosen;
    std::size_t positions;
    bool warned;  // the configured account is not managed: the stand-in is named
  };
  const Case cases[] = {{std::nullopt, "DU1234567", 2, false},
                        {"DU7654321", "DU7654321", 1, false},
                        {"DU0000000", "DU1234567", 2, true},
                        {"du7654321", "DU1234567", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured.value_or("(none)"));
    std::string err;
    auto s = connect_recording(config_for(sim.address(), c.configured), &err);
    ASSERT_TRUE(s) << s.error().to_string();
    ASSERT_TRUE(s->state.account);
    EXPECT_EQ(s->state.account->id, c.chosen);
    EXPECT_EQ(s->state.positions.size(), c.positions);
    // Orders of every account are filed under the chosen one.
    EXPECT_EQ(s->state.orders.size(), 3u);
    const std::string warning = "[ibkr] configured account " + c.configured.value_or("") +
                                " is not managed by this login; using DU1234567\n";
    EXPECT_EQ(err.find(warning) != std::string::npos, c.warned) << err;
    EXPECT_EQ(err.find("configured account") != std::string::npos, c.warned) << err;
  }
}

TEST_F(IbkrConnect, LiveAccountGuard) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  std::string err;
  auto refused = connect_recording(config_for(sim.address(), "U9876543"), &err);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::LiveAccountGuard);
  EXPECT_EQ(refused.error().to_string(),
            "live account guard: account U9876543 is not a paper account "
            "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.");

  auto allowed = connect_recording(config_for(sim.address(), "U9876543", true), &err);
  ASSERT_TRUE(allowed) << allowed.error().to_string();
  EXPECT_EQ(allowed->state.account->paper, false);
  ASSERT_TRUE(allowed->state.metrics);
  EXPECT_EQ(allowed->state.metrics->netLiquidation, 2500000.0);
}

TEST_F(IbkrConnect, EveryAttemptTakesTheNextClientId) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  std::string err;
  auto closed = "127.0.0.1:" + std::to_string(closed_port());
  auto failed = connect_recording(config_for(closed, {}, false, 40), &err);
  ASSERT_FALSE(failed);
  EXPECT_NE(err.find("with client_id=40\n"), std::string::npos) << err;
  // The first session still holds its id while the second connects.
  auto first = connect_recording(config_for(sim.address(), {}, false, 40), &err);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_NE(err.find("with client_id=41\n"), std::string::npos) << err;
  auto second = connect_recording(config_for(sim.address(), {}, false, 40), &err);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_NE(err.find("with client_id=42\n"), std::string::npos) << err;
}

TEST_F(IbkrConnect, DefaultsAddressAndClientId) {
  Config c = config_for("unused", {}, false, std::nullopt);
  c.broker.gateway_address.reset();
  ConnectOptions o = fast_options(recorded_);
  o.timeouts.connect = 2s;
  std::string err;
  auto r = connect_recording(c, &err, o);
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n");
  // Whatever listens there on this machine, a simulator it is not; only the texts matter here.
  if (!r) {
    EXPECT_EQ(r.error().text().rfind("Failed to connect to TWS/Gateway at 127.0.0.1:4002 "
                                     "(client_id=2001): ",
                                     0),
              0u)
        << r.error().text();
  }
}

TEST_F(IbkrConnect, ConnectFailuresCarryTheirHints) {
  const std::string rejected =
      " \xE2\x80\x94 TWS/Gateway may have rejected the connection (duplicate client_id, or "
      "handshake failed). Check that TWS is running and API connections are enabled.";
  const std::string refused = " \xE2\x80\x94 is TWS/Gateway running and accepting API connections?";
  struct Case {
    const char* name;
    const char* fail;  // nullptr: nothing listens
    std::string text_start;
    std::string hint;
  };
  const Case cases[] = {
      {"nothing listens", nullptr, "Connection refused", refused},
      {"reset at once", "refuse-connection", "connection reset", rejected},
      {"closed during the handshake", "close-during-handshake", "connection reset", rejected},
      {"client id in use", "duplicate-client-id", "TWS error 326", rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<GatewaySim> sim;
    std::string address = "127.0.0.1:" + std::to_string(closed_port());
    if (c.fail) {
      sim.emplace(GatewaySimOptions().with_fail(c.fail));
      ASSERT_TRUE(sim->running()) << sim->error();
      address = sim->address();
    }
    recorded_.client_id_offset = 0;
    std::string err;
    auto r = connect_recording(config_for(address, {}, false, 9), &err);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    const std::string& text = r.error().text();
    std::string prefix = "Failed to connect to TWS/Gateway at " + address + " (client_id=9): ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(text.substr(prefix.size(), c.text_start.size()), c.text_start) << text;
    EXPECT_TRUE(text.ends_with(c.hint)) << text;
    EXPECT_EQ(err, "[ibkr] connecting to " + address + " with client_id=9\n");
  }
}

TEST_F(IbkrConnect, ManagedAccountsFailures) {
  larkdesk::test::ScenarioFile none(larkdesk::test::gateway_scenario(), [](nlohmann::json& j) {
    j["managedAccounts"] = nlohmann::json::array();
  });
  struct Case {
    const char* name;
    GatewaySimOptions options;
    std::string text_start;
  };
  const Case cases[] = {
      // TWS's error for this request carries no request id: the client's time limit ends it.
      {"error reply", GatewaySimOptions().with_fail("error-reply:17"),
       "Failed to get managed accounts: "},
      {"no accounts", GatewaySimOptions().with_scenario(none.path),
       "No managed accounts returned by TWS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(c.options);
    ASSERT_TRUE(sim.running()) << sim.error();
    ConnectOptions o = fast_options(recorded_);
    o.timeouts.request = 200ms;
    auto r = connect(config_for(sim.address()), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    EXPECT_EQ(r.error().text().rfind(c.text_start, 0), 0u) << r.error().text();
  }
}

TEST_F(IbkrConnect, EmptySnapshotLeavesTheStateEmpty) {
  larkdesk::test::ScenarioFile empty(larkdesk::test::gateway_scenario(), [](nlohmann::json& j) {
    j["positions"] = nlohmann::json::array();
    j["openOrders"] = nlohmann::json::array();
    // Only rows that do not count: other accounts and words.
    j["accountSummary"] = {{{"account", "DU1234567"}, {"tag", "Cushion"}, {"value", "n/a"}},
                           {{"account", "DU7654321"}, {"tag", "NetLiquidation"}, {"value", "1"}}};
  });
  GatewaySim sim(GatewaySimOptions().with_scenario(empty.path));
  ASSERT_TRUE(sim.running()) << sim.error();
  std::string err;
  auto s = connect_recording(config_for(sim.address()), &err);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(s->state.positions.empty());
  EXPECT_TRUE(s->state.orders.empty());
  EXPECT_FALSE(s->state.metrics);
  EXPECT_TRUE(s->state.pending_positions.empty());
  EXPECT_TRUE(s->state.pending_orders.empty());
}

// A part of the snapshot that cannot be fetched is empty, never partial, and marked for the
// reports; connect goes on. An error reply fails its own part; once TWS stops answering (a reply
// out of time, IB's connectivity lost) the parts still to come are not requested.
TEST_F(IbkrConnect, SnapshotFailuresMarkTheirParts) {
  const std::string lost =
      "TWS error 1100: Connectivity between IB and Trader Workstation has been lost.";
  const std::string positions_late = "TWS did not finish the positions reply within 300 ms";
  struct Case {
    const char* fail;
    SnapshotParts unfetched;
    std::vector<std::string> said;  // lines connect said
    std::size_t orders_requests, summary_requests;
  };
  const Case cases[] = {
      {"error-reply:62",
       {.metrics = true},
       {"[ibkr] failed to fetch account summary: TWS error 321: Error validating request.-'bW' "
        ": cause - simulated failure\n"},
       1,
       1},
      // TWS's error for positions carries no request id: the reply runs out of time.
      {"error-reply:61",
       {.positions = true, .orders = true, .metrics = true},
       {"[ibkr] failed to fetch positions: " + positions_late + "\n",
        "[ibkr] failed to fetch open orders: not requested: " + positions_late + "\n",
        "[ibkr] failed to fetch account summary: not requested: " + positions_late + "\n"},
       0,
       0},
      // The first row arrived: it is not taken for the whole list.
      {"stall-mid-reply:61",
       {.positions = true, .orders = true, .metrics = true},
       {"[ibkr] failed to fetch positions: " + positions_late + "\n"},
       0,
       0},
      {"connectivity-lost:61",
       {.positions = true, .orders = true, .metrics = true},
       {"[ibkr] failed to fetch positions: " + lost + "\n",
        "[ibkr] failed to fetch open orders: not requested: " + lost + "\n",
        "[ibkr] failed to fetch account summary: not requested: " + lost + "\n"},
       0,
       0},
      {"drip:16",
       {.orders = true, .metrics = true},
       {"[ibkr] failed to fetch open orders: TWS did not finish the open orders reply within "
        "300 ms\n",
        "[ibkr] failed to fetch account summary: not requested: TWS did not finish the open "
        "orders reply within 300 ms\n"},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    GatewaySim sim(GatewaySimOptions().with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    ConnectOptions o = fast_options(recorded_);
    o.timeouts.request = 300ms;
    recorded_.client_id_offset = 0;
    std::string err;
    auto s = connect_recording(config_for(sim.address()), &err, o);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->unfetched, c.unfetched);
    const AppState& st = s->state;
    EXPECT_EQ(st.positions.size(), c.unfetched.positions ? 0u : 2u);
    EXPECT_EQ(st.orders.size(), c.unfetched.orders ? 0u : 3u);
    EXPECT_EQ(st.metrics.has_value(), !c.unfetched.metrics);
    for (const std::string& line : c.said) EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(sim.messages(16).size(), c.orders_requests);
    EXPECT_EQ(sim.messages(62).size(), c.summary_requests);
  }
}

TEST_F(IbkrConnect, AClosedConnectionFailsConnectAtItsNextStep) {
  GatewaySim sim(GatewaySimOptions().with_fail("drop-mid-reply:61"));
  ASSERT_TRUE(sim.running()) << sim.error();
  std::string err;
  auto s = connect_recording(config_for(sim.address()), &err);
  // The connection is gone after the positions' first row: the later parts are not requested,
  // and the order-update stream cannot be opened on a closed connection.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text().rfind("Failed to start order update stream: ", 0), 0u)
      << s.error().text();
  EXPECT_NE(err.find("[ibkr] failed to fetch open orders: not requested: TWS connection closed "
                     "in the middle of a frame ("),
            std::string::npos)
      << err;
  EXPECT_TRUE(sim.messages(16).empty());
}

// Faults of the gateway end connect with an error naming them, within the time limits given.
// Stalls wait for the connect limit; broken replies close the connection, and connect fails at
// its next step with the connection's close reason.
TEST_F(IbkrConnect, GatewayFaultsEndConnectWithTheirReason) {
  struct Case {
    const char* name;
    const char* fail;
    std::string text_start;
    const char* log;  // a line connect said, or ""
  };
  const Case cases[] = {
      {"stall before the server version", "silent-handshake",
       "Failed to connect to TWS/Gateway at {} (client_id=7): TWS/Gateway did not answer the "
       "handshake within 200 ms",
       ""},
      {"stall after the server version", "silent:71",
       "Failed to connect to TWS/Gateway at {} (client_id=7): TWS/Gateway did not send the "
       "managed accounts and next order id within 200 ms",
       ""},
      {"drop in the middle of a reply", "drop-mid-reply:17",
       "Failed to get managed accounts: TWS connection closed in the middle of a frame (", ""},
      {"malformed openOrder", "malformed-open-order",
       "Failed to start order update stream: bad openOrder message from TWS: ",
       "[ibkr] failed to fetch open orders: bad openOrder message from TWS: "},
      {"frame length over the maximum", "oversized-frame:16",
       "Failed to start order update stream: TWS sent a frame of 16777216 bytes, more than the "
       "limit of 16777215",
       "[ibkr] failed to fetch open orders: TWS sent a frame of 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(GatewaySimOptions().with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    ConnectOptions o = fast_options(recorded_);
    o.timeouts.connect = 200ms;
    o.timeouts.request = 200ms;
    recorded_.client_id_offset = 0;
    std::string err;
    auto r = connect_recording(config_for(sim.address()), &err, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    std::string start = c.text_start;
    if (auto at = start.find("{}"); at != std::string::npos) start.replace(at, 2, sim.address());
    EXPECT_EQ(r.error().text().rfind(start, 0), 0u) << r.error().text();
    EXPECT_EQ(r.error().text().find('\n'), std::string::npos) << r.error().text();
    EXPECT_NE(err.find(c.log), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace larkdesk::ibkr
