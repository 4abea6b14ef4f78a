// The real larkdesk-cli binary against the IB Gateway simulator: the four reports, lookup, the
// locate commands, connect failures with their hints, gateway faults, snapshot parts that cannot
// be fetched, an unmanaged configured account, the live-account guard, an order history that
// starts no reader threads, and a run that waits out the connect limit.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cli_run.hpp"
#include "support/closed_port.hpp"
#include "support/gateway_sim.hpp"

namespace {

using larkdesk::test::CliRun;
using larkdesk::test::closed_port;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;

// A temporary HOME whose configuration points at a gateway.
class IbkrHome : public larkdesk::test::CliHome {
 public:
  explicit IbkrHome(const std::string& broker_lines, const std::string& account_lines = "")
      : CliHome("[broker]\nbase_url = \"http://127.0.0.1:9\"\n" + broker_lines + "\n[account]\n" +
                account_lines) {}

  std::string config_text() const { return larkdesk::testing::read_text(config_path()); }
};

std::string gateway_lines(const std::string& address, int client_id = 2001) {
  return "gateway_address = \"" + address + "\"\nclient_id = " + std::to_string(client_id) + "\n";
}

TEST(IbkrCli, TheFourReports) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  // The configured type is dxtrade; the override selects Interactive Brokers.
  IbkrHome home("broker_type = \"dxtrade\"\n" + gateway_lines(sim.address(), 31));

  CliRun status = home.run({"--broker", "ibkr", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "=== Account Status ===\n"
            "Account:  DU1234567 (DU1234567)\n"
            "Type:     Paper\n"
            "Currency: USD\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:             104512.37\n"
            "Cash Balance:        52311.08\n"
            "Available Funds:     78384.28\n"
            "Open P&L:             1250.50\n"
            "Initial Margin:      26128.09\n"
            "\n"
            "Positions: 2\n"
            "Orders:    3\n");
  EXPECT_EQ(status.err,
            "Connecting to " + sim.address() + " (Ibkr)...\n"
            "[ibkr] connecting to " +
                sim.address() +
                " with client_id=31\n"
                "[ibkr] connected successfully (server_version=176)\n");

  // The other reports, each a run of its own with the same client id.
  struct Report {
    const char* command;
    std::string out;
  };
  const Report reports[] = {
      {"positions",
       "Symbol          Qty         Cost   Cost Basis\n"
       "----------------------------------------------\n"
       "AAPL          100.0     15025.00       150.25\n"
       "TSLA          -50.0      9838.50       196.77\n"},
      {"orders",
       "Symbol       Side     Type      Qty      Price     Status\n"
       "---------------------------------------------------------\n"
       "AAPL          BUY    LIMIT    100.0     140.50    WORKING\n"
       "MSFT         SELL    LIMIT     20.0     450.00    PENDING\n"
       "TSLA         SELL    LIMIT     10.0     260.00    WORKING\n"},
      {"accounts",
       "=== Accounts ===\n"
       "  DU1234567 (DU1234567) - Paper  *\n"
       "  DU7654321 (DU7654321) - Paper \n"
       "  U9876543 (U9876543) - Live \n"},
  };
  for (const Report& c : reports) {
    SCOPED_TRACE(c.command);
    CliRun r = home.run({"--broker", "ibkr", c.command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("with client_id=31\n"), std::string::npos) << r.err;
  }
}

TEST(IbkrCli, LookupAndLocate) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address()));

  CliRun lookup = home.run({"lookup", "aapl"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_EQ(lookup.out,
            "=== AAPL ===\n"
            "Description: APPLE INC\n"
            "Type:        Stock\n"
            "Exchange:    SMART\n"
            "Borrow:      --\n"
            "Price Incr:  0.01\n");

  CliRun list = home.run({"locate", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "No short locate requests.\n");
  CliRun destinations = home.run({"locate", "destinations"});
  EXPECT_EQ(destinations.out, "No short locate destinations available.\n");

  // The stream's three threads are running when the request fails: the process still ends.
  CliRun request = home.run({"locate", "request", "aapl", "100", "-d", "ANY"});
  EXPECT_EQ(request.status, 1);
  EXPECT_NE(request.err.find("Request failed: HTTP error: Short locate not supported\n"),
            std::string::npos)
      << request.err;
  EXPECT_EQ(request.out, "");
  CliRun accept = home.run({"locate", "accept", "L1"});
  EXPECT_EQ(accept.status, 1);
  EXPECT_NE(accept.err.find("Failed to accept locate L1: HTTP error: Short locate not supported\n"),
            std::string::npos)
      << accept.err;
}

TEST(IbkrCli, ConnectFailures) {
  const std::string rejected =
      " \xE2\x80\x94 TWS/Gateway may have rejected the connection (duplicate client_id, or "
      "handshake failed). Check that TWS is running and API connections are enabled.\n";
  {
    std::string address = "127.0.0.1:" + std::to_string(closed_port());
    IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(address, 5));
    CliRun r = home.run({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Connection failed: config error: Failed to connect to TWS/Gateway at " +
                         address +
                         " (client_id=5): Connection refused \xE2\x80\x94 is "
                         "TWS/Gateway running and accepting API connections?\n"),
              std::string::npos)
        << r.err;
  }
  {
    GatewaySim sim(GatewaySimOptions().with_fail("duplicate-client-id"));
    ASSERT_TRUE(sim.running()) << sim.error();
    IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address(), 6));
    CliRun r = home.run({"positions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Connection failed: config error: Failed to connect to TWS/Gateway at " +
                         sim.address() + " (client_id=6): TWS error 326"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with(rejected)) << r.err;
  }
}

// A gateway that breaks a reply: the command fails with the reason, at once, and the
// configuration file is left as it was.
TEST(IbkrCli, GatewayFaultsEndTheCommandAndKeepTheConfiguration) {
  struct Case {
    const char* fail;
    const char* command;
    std::string error;
  };
  const Case cases[] = {
      {"drop-mid-reply:17", "status",
       "Connection failed: config error: Failed to get managed accounts: TWS connection closed "
       "in the middle of a frame ("},
      {"malformed-open-order", "orders",
       "Connection failed: config error: Failed to start order update stream: bad openOrder "
       "message from TWS: "},
      {"oversized-frame:61", "positions",
       "Connection failed: config error: Failed to start order update stream: TWS sent a frame "
       "of 16777216 bytes, more than the limit of 16777215\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    GatewaySim sim(GatewaySimOptions().with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address(), 11),
                  "id = \"DU1234567\"\nallow_live = false\n");
    const std::string before = home.config_text();
    CliRun r = home.run({c.command});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(home.config_text(), before);
  }
}

// A part of the snapshot that cannot be fetched fails the reports that show it, with the reason
// and no report, well within the 30 s request limit; the commands that do not need it still work.
TEST(IbkrCli, SnapshotFailuresFailTheReportsThatNeedThem) {
  struct Run {
    const char* command;
    int status;
    std::string err_end;  // how standard error ends
  };
  struct Case {
    const char* fail;
    std::string said;  // the failure, on standard error
    std::vector<Run> runs;
    // Whether the run must end well before the request limit. A sanitizer build reads the flood
    // so slowly that the limit may come before the bound on its rows: either fails the part.
    bool quick = true;
  };
  const std::string refused =
      "[ibkr] failed to fetch account summary: TWS error 321: Error validating request.-'bW' : "
      "cause - simulated failure\n";
  const std::string lost =
      "[ibkr] failed to fetch positions: TWS error 1100: Connectivity between IB and Trader "
      "Workstation has been lost.\n";
  const Case cases[] = {
      {"error-reply:62",
       refused,
       {{"status", 1, "Incomplete snapshot: account metrics could not be fetched\n"},
        {"positions", 0, refused}}},
      {"connectivity-lost:61",
       lost,
       {{"orders", 1, "Incomplete snapshot: open orders could not be fetched\n"},
        {"status", 1,
         "Incomplete snapshot: positions, open orders and account metrics could not be "
         "fetched\n"},
        {"accounts", 0,
         "[ibkr] failed to fetch account summary: not requested: " +
             lost.substr(lost.find("TWS error"))}}},
      {"flood-positions",
       "[ibkr] failed to fetch positions: TWS ",
       {{"positions", 1, "Incomplete snapshot: positions could not be fetched\n"}},
       false},
  };
  for (const Case& c : cases) {
    GatewaySim sim(GatewaySimOptions().with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address(), 13));
    for (const Run& run : c.runs) {
      SCOPED_TRACE(std::string(c.fail) + " " + run.command);
      auto start = std::chrono::steady_clock::now();
      CliRun r = home.run({run.command});
      if (c.quick) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
      }
      EXPECT_EQ(r.status, run.status) << r.err;
      EXPECT_TRUE(r.err.ends_with(run.err_end)) << r.err;
      if (run.status != 0) {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      } else {
        EXPECT_NE(r.out, "");
      }
    }
  }
}

// A configured account that this login does not manage: the first one stands in, and the user
// is told which.
TEST(IbkrCli, UnmanagedConfiguredAccountNamesItsStandIn) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address()), "id = \"DU9999999\"\n");
  CliRun r = home.run({"accounts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "=== Accounts ===\n"
            "  DU1234567 (DU1234567) - Paper  *\n"
            "  DU7654321 (DU7654321) - Paper \n"
            "  U9876543 (U9876543) - Live \n");
  EXPECT_TRUE(
      r.err.ends_with("[ibkr] configured account DU9999999 is not managed by this login; "
                      "using DU1234567\n"))
      << r.err;
}

TEST(IbkrCli, LiveAccountGuard) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHome guarded("broker_type = \"ibkr\"\n" + gateway_lines(sim.address()),
                   "id = \"U9876543\"\nallow_live = false\n");
  CliRun r = guarded.run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Connection failed: live account guard: account U9876543 is not a paper "
                       "account (paperMoney=Some(false)). Set allow_live = true to trade on live "
                       "accounts.\n"),
            std::string::npos)
      << r.err;

  IbkrHome allowed("broker_type = \"ibkr\"\n" + gateway_lines(sim.address()),
                   "id = \"U9876543\"\nallow_live = true\n");
  CliRun ok = allowed.run({"status"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("Account:  U9876543 (U9876543)\nType:     Live\n"), std::string::npos)
      << ok.out;
}

// A gateway that answers the version and then stalls: the product's own connect limit (20 s)
// ends the command with the reason, and the configuration file is left as it was.
TEST(SlowIbkrCli, HandshakeStallEndsAtTheConnectLimit) {
  GatewaySim sim(GatewaySimOptions().with_fail("silent:71"));
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address(), 12));
  const std::string before = home.config_text();
  CliRun r = home.run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Connection failed: config error: Failed to connect to TWS/Gateway at " +
                       sim.address() +
                       " (client_id=12): TWS/Gateway did not send the managed accounts and next "
                       "order id within 20000 ms\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(home.config_text(), before);
}

// The order history is the answer of its request: no stream is started, so no position poll
// follows the one of connect, and no window is waited out.
TEST(IbkrCli, OrderHistoryStartsNoReaderThreads) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHome home("broker_type = \"ibkr\"\n" + gateway_lines(sim.address()));
  CliRun r = home.run({"order-history", "-f", "2025-04-10", "-t", "2025-04-10"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("No orders found for the specified date range.\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(sim.messages(7).size(), 1u);
  EXPECT_EQ(sim.messages(61).size(), 1u);
}

}  // namespace
