// The real larkdesk-cli binary exports the order history of an Interactive Brokers account from
// the executions the gateway simulator keeps: the three formats, every time form TWS writes, the
// empty range, an execution that cannot be read, and the probe that is DXtrade's only.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cli_run.hpp"
#include "support/gateway_sim.hpp"
#include "support/scenario_file.hpp"

namespace {

using larkdesk::test::CliRun;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;
using larkdesk::test::ScenarioFile;
using nlohmann::json;

using larkdesk::test::scenario_fill;

// A gateway in Tokyo (UTC+9 all year, so its zone reads the same on any day the test runs) that
// keeps fills of 15 April 2025, listed out of time order, in each form TWS writes times:
//   MSFT in UTC; TSLA in the gateway's zone (the still-open order 103 of the demo); AAPL in two
//   fills, the last written in New York's named zone; IBM in Tokyo's named zone. A fill of the
//   day before and one of another account are not asked for.
ScenarioFile tokyo_fills(const std::function<void(json&)>& more = {}) {
  return ScenarioFile(larkdesk::test::gateway_scenario(), [&](json& j) {
    j.erase("connectionTime");
    j["timeZone"] = "Asia/Tokyo";
    json last_aapl = scenario_fill("a.02", 201, 1376327601, "DU1234567", "AAPL", "BOT", 100, 150.16,
                                   "20250415-13:45:00", "utc");
    last_aapl["timeText"] = "20250415  09:45:00 America/New_York";
    j["executions"] = {scenario_fill("m.01", 0, 1376327610, "DU1234567", "MSFT", "SLD", 20, 415.1,
                                     "20250415-15:20:00", "utc"),
                       scenario_fill("a.01", 201, 1376327601, "DU1234567", "AAPL", "BOT", 60, 150.1,
                                     "20250415-13:30:05", "utc"),
                       scenario_fill("t.01", 103, 1376327565, "DU1234567", "TSLA", "SLD", 4, 260.01,
                                     "20250415-13:40:00", "gateway"),
                       last_aapl,
                       scenario_fill("i.01", 202, 1376327630, "DU1234567", "IBM", "BOT", 7, 201.5,
                                     "20250415-16:00:00", "zone"),
                       scenario_fill("y.01", 190, 1376327500, "DU1234567", "AMD", "BOT", 5, 100,
                                     "20250414-18:00:00", "utc"),
                       scenario_fill("o.01", 203, 1376327640, "DU7654321", "MSFT", "BOT", 5, 414.8,
                                     "20250415-14:00:00", "utc")};
    if (more) more(j);
  });
}

class IbkrHistoryHome : public larkdesk::test::CliHome {
 public:
  explicit IbkrHistoryHome(const GatewaySim& sim)
      : CliHome("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:9\"\ngateway_address = \"" + sim.address() +
                "\"\nclient_id = 41\n\n[account]\n") {}
};

const std::vector<std::string> kApril15 = {"order-history", "-f", "2025-04-15", "-t", "2025-04-15"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(IbkrHistoryCli, CsvHasOneRowPerOrderInTimeOrder) {
  ScenarioFile scenario = tokyo_fills();
  GatewaySim sim(GatewaySimOptions().with_scenario(scenario.path));
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHistoryHome home(sim);

  CliRun r = home.run(with(kApril15, {"-o", "csv"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
      "2025-04-15T13:40:00Z,TSLA,SELL,LIMIT,WORKING,10.0,260.0000,260.0100,4.0,DAY,"
      "1376327565\n"
      "2025-04-15T13:45:00Z,AAPL,BUY,,FILLED,100.0,,150.1600,100.0,,1376327601\n"
      "2025-04-15T15:20:00Z,MSFT,SELL,,FILLED,20.0,,415.1000,20.0,,1376327610\n"
      "2025-04-15T16:00:00Z,IBM,BUY,,FILLED,7.0,,201.5000,7.0,,1376327630\n");
  EXPECT_EQ(r.err,
            "Connecting to " + sim.address() + " (Ibkr)...\n[ibkr] connecting to " + sim.address() +
                " with client_id=41\n[ibkr] connected successfully (server_version=176)\n"
                "Requesting order history: 2025-04-15 04:00:00 UTC to 2025-04-16 03:59:59.999 UTC "
                "(ET)\n4 orders found.\n");
  // One request for the account's fills from the range's start, then the open orders (once at
  // connect, once for the history); no stream was started, so no position poll.
  auto requests = sim.messages(7);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(requests[0].begin() + 3, requests[0].end()),
            std::vector<std::string>({"0", "DU1234567", "20250415-04:00:00", "", "", "", ""}));
  EXPECT_EQ(sim.messages(16).size(), 2u);
  EXPECT_EQ(sim.messages(61).size(), 1u);
}

TEST(IbkrHistoryCli, TableAndJson) {
  ScenarioFile scenario = tokyo_fills();
  GatewaySim sim(GatewaySimOptions().with_scenario(scenario.path));
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHistoryHome home(sim);

  CliRun table = home.run(kApril15);
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled "
            "    Status\n" +
                std::string(96, '-') +
                "\n"
                "2025-04-15T13:40:00  TSLA       SELL    LIMIT     10.0     260.00     260.01      "
                "4.0    WORKING\n"
                "2025-04-15T13:45:00  AAPL        BUY        ?    100.0         --     150.16    "
                "100.0     FILLED\n"
                "2025-04-15T15:20:00  MSFT       SELL        ?     20.0         --     415.10     "
                "20.0     FILLED\n"
                "2025-04-15T16:00:00  IBM         BUY        ?      7.0         --     201.50      "
                "7.0     FILLED\n");

  CliRun j = home.run(with(kApril15, {"--output", "json"}));
  EXPECT_EQ(j.status, 0) << j.err;
  json orders = json::parse(j.out);
  ASSERT_TRUE(orders.is_array());
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[0],
            json::parse(R"({"account": null, "orderId": "103", "orderCode": null, "version": null,
              "clientOrderId": null, "actionCode": null, "legCount": null, "type": "LIMIT",
              "instrument": "TSLA", "status": "WORKING", "finalStatus": null, "side": "SELL",
              "tif": "DAY", "legs": null, "issueTime": null,
              "transactionTime": "2025-04-15T13:40:00Z", "orderChainId": "1376327565",
              "quantity": 10.0, "limitPrice": 260.0, "averagePrice": 260.01,
              "filledQuantity": 4.0, "remainingQuantity": null, "rejectReason": null,
              "timeInForce": null})"));
  EXPECT_EQ(orders[1]["orderId"], "201");
  EXPECT_EQ(orders[1]["status"], "FILLED");
  EXPECT_EQ(orders[1]["type"], nullptr);
  EXPECT_EQ(orders[1]["limitPrice"], nullptr);
  EXPECT_EQ(orders[1]["quantity"], 100.0);
  EXPECT_EQ(orders[2]["orderId"], "0");  // entered in TWS
  EXPECT_EQ(orders[3]["instrument"], "IBM");
}

// Nothing in the range: the same line and status as DXtrade's, as soon as the gateway answered.
TEST(IbkrHistoryCli, EmptyRangeEndsAtOnce) {
  ScenarioFile scenario = tokyo_fills();
  GatewaySim sim(GatewaySimOptions().with_scenario(scenario.path));
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHistoryHome home(sim);

  for (const char* day : {"2025-04-10", "2025-04-16"}) {
    SCOPED_TRACE(day);
    auto start = std::chrono::steady_clock::now();
    CliRun r = home.run({"order-history", "-f", day, "-t", day, "-o", "csv"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" (ET)\nNo orders found for the specified date range.\n"),
              std::string::npos)
        << r.err;
    // No wait of any length: what took 15 s now takes as long as two replies.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

TEST(IbkrHistoryCli, FailuresAreClearAndNeverNoOrders) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::vector<std::string> fail;
    std::string error;
  };
  const Case cases[] = {
      {"an unreadable time",
       [](json& j) { j["executions"][2]["timeText"] = "15.04.2025 13:40"; },
       {},
       "Request failed: config error: Cannot read the executions: execution \"t.01\": execution "
       "time \"15.04.2025 13:40\" is not in a form TWS writes (yyyymmdd-hh:mm:ss in UTC, or "
       "yyyymmdd  hh:mm:ss with or without a time-zone name)\n"},
      {"a zone-less time from a gateway whose greeting tells no zone",
       [](json& j) { j["connectionTime"] = "20250415 19:38:30 EST"; },
       {},
       "Request failed: config error: Cannot read the executions: execution \"t.01\": execution "
       "time \"20250415  22:40:00\" names no time zone, and the gateway's zone could not be told "
       "from its connection time\n"},
      {"a refused request",
       nullptr,
       {"error-reply:7"},
       "Request failed: config error: Executions request failed: TWS error 321: Error validating "
       "request.-'bW' : cause - simulated failure\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioFile scenario = tokyo_fills(c.change);
    GatewaySimOptions options = GatewaySimOptions().with_scenario(scenario.path);
    for (const std::string& f : c.fail) options.with_fail(f);
    GatewaySim sim(options);
    ASSERT_TRUE(sim.running()) << sim.error();
    IbkrHistoryHome home(sim);
    CliRun r = home.run(with(kApril15, {"-o", "csv"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), c.error.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error);
  }
}

TEST(IbkrHistoryCli, ProbeIsDxtradesOnly) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  IbkrHistoryHome home(sim);
  CliRun r = home.run({"probe-history"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string line =
      "probe-history is a DXtrade diagnostic (it shows what the platform pushes after an "
      "order-history request); with ibkr use order-history.\n";
  ASSERT_GE(r.err.size(), line.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
  EXPECT_TRUE(sim.messages(7).empty());
}

}  // namespace
