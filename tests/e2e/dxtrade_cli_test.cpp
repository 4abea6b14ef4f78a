// The real larkdesk-cli binary against the DXtrade simulator, with credentials moved from the
// configuration file into a private keyring.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "support/cli_run.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/private_keyring.hpp"
#include "support/scenario_file.hpp"
#include "support/tcp_trap.hpp"

namespace {

using larkdesk::test::CliRun;
using larkdesk::test::DxtradeSim;
using larkdesk::test::ScenarioFile;
using larkdesk::testing::read_text;
using nlohmann::json;

// A temporary HOME whose configuration holds a DXtrade platform's address and credentials.
class Home : public larkdesk::test::CliHome {
 public:
  // The text is pasted together, not escaped, so a quote or backslash in base_url would end up raw
  // inside a TOML string. The account lines come last, right under [account]. Each must bring its
  // own newline, and they may open a further table, as the test with a [tui] section does.
  Home(const std::string& base_url, const std::string& account_lines)
      : CliHome("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + base_url +
                "\"\nusername = \"alice\"\npassword = \"s3cret pass\"\n\n[account]\n" +
                account_lines) {}
};

// Looks for exact substrings in both output streams. If the password above or a simulator value
// changes, this list must change with it, or the check goes on passing without testing anything.
// The user name is not in the list, so output may show it.
void expect_no_secrets(const CliRun& r) {
  for (const char* secret : {"s3cret pass", "tok-123", "sess1", "page1", "auth1", "tf1"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

class DxTradeCli : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test starts without a working
  // keyring.
  void SetUp() override { ASSERT_TRUE(keyring_.ok()) << keyring_.error(); }
  // gtest builds a new fixture object for each test, so the keyring lasts for one test. Within a
  // test it is shared by all runs, which is how a later run can find what an earlier one stored.
  larkdesk::testing::PrivateKeyring keyring_;
};
// Runs that log in all the way take 8 s or more each (the login's fixed waits).
class SlowDxTradeCli : public DxTradeCli {};

TEST_F(SlowDxTradeCli, ReportsOfTheCurrentAccount) {
  // One simulator serves all four runs below and its request log keeps growing, so the request
  // checks at the end cover the whole test.
  DxtradeSim sim(larkdesk::test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  Home home(sim.base_url(), "allow_live = false\n");

  // Debug output is on so that the secret check also covers the connect trace, which may name the
  // cookie keys but not show their values.
  CliRun status = home.run({"status"}, {{"LARKDESK_DEBUG", "1"}});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("=== Account Status ===\n"), std::string::npos) << status.out;
  // The configuration names no account id, so the report has to show the account the platform
  // holds as current, 101.
  EXPECT_NE(status.out.find("Account:  101 (A101)\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Type:     Paper\n"), std::string::npos);
  EXPECT_NE(status.out.find("Equity:               1000.00\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Positions: 1\nOrders:    1\n"), std::string::npos);
  EXPECT_NE(status.err.find("Connecting to " + sim.base_url()), std::string::npos);
  EXPECT_NE(status.err.find("[connect] Final cookie keys: ["), std::string::npos);
  expect_no_secrets(status);
  // The file's credentials went into the keyring.
  EXPECT_EQ(read_text(home.config_path()).find("s3cret"), std::string::npos);

  // The password is gone from the configuration file by now, so this run and the two after it can
  // log in only with what the first run put into the keyring.
  CliRun positions = home.run({"positions"});
  EXPECT_EQ(positions.status, 0) << positions.err;
  EXPECT_NE(positions.out.find("ETBX"), std::string::npos) << positions.out;
  EXPECT_NE(positions.out.find("10.0"), std::string::npos) << positions.out;

  CliRun orders = home.run({"orders"});
  EXPECT_EQ(orders.status, 0) << orders.err;
  EXPECT_NE(orders.out.find("ETBX"), std::string::npos) << orders.out;
  EXPECT_NE(orders.out.find("WORKING"), std::string::npos) << orders.out;

  CliRun accounts = home.run({"accounts"});
  EXPECT_EQ(accounts.status, 0) << accounts.err;
  for (const char* id : {"101", "L-202", "X-303"})
    EXPECT_NE(accounts.out.find(id), std::string::npos) << accounts.out;
  for (const CliRun* r : {&positions, &orders, &accounts}) expect_no_secrets(*r);

  // Every request of the session carried its header set once each, in order.
  auto login = sim.http_requests("/api/auth/login");
  // One login for each run: status, positions, orders and accounts make 4. The check is fatal
  // because the next line indexes the list.
  ASSERT_EQ(login.size(), 4u);
  // The body is compared as text, so key order and spacing count too. Entry 0 belongs to the first
  // run, the one that started with the credentials still in the file.
  EXPECT_EQ(login[0]["body"], R"({"password":"s3cret pass","username":"alice"})");
  for (const auto& r : sim.http_requests()) {
    std::set<std::string> seen;
    for (const auto& h : r["headers"]) {
      // HTTP header names ignore case, so names are lowered before they go into the set: "Cookie"
      // and "cookie" count as a repeat. insert() returns false in second when the name was already
      // there.
      std::string name = h[0];
      // tolower is undefined for negative values other than EOF, hence the step through unsigned
      // char.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(seen.insert(name).second) << r["target"] << " repeats " << name;
    }
  }
}

TEST_F(SlowDxTradeCli, SelectsTheConfiguredAccount) {
  DxtradeSim sim(larkdesk::test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  // Together with allow_live = true this lets a live account through; LiveAccountGuard uses the
  // same id with false.
  Home home(sim.base_url(), "id = \"L-202\"\nallow_live = true\n");
  CliRun r = home.run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Account:  L-202 (A202)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Type:     Live\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Equity:               2000.00\n"), std::string::npos) << r.out;
  // The platform starts on 101, so asking for L-202 must cause a switch, and the trace must say
  // that the switch needs a new WebSocket.
  EXPECT_NE(r.err.find("[connect] Account switch: target=L-202, current=Some(\"101\"), "
                       "needs_new_ws=true\n"),
            std::string::npos)
      << r.err;
  // One push channel for the login's own account and a second one after the switch.
  EXPECT_EQ(sim.http_requests("/client/connector").size(), 2u);
  auto sw = sim.http_requests("/api/accounts/switch");
  // Exactly one switch request is allowed, and the check is fatal because sw[0] is read next.
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0]["target"], "/api/accounts/switch?accountId=L-202");
}

TEST_F(SlowDxTradeCli, LiveAccountGuard) {
  DxtradeSim sim(larkdesk::test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  Home home(sim.base_url(), "id = \"L-202\"\nallow_live = false\n");
  CliRun r = home.run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Connection failed: live account guard: account L-202 is not a paper "
                       "account (paperMoney=Some(false)). Set allow_live = true to trade on live "
                       "accounts.\n"),
            std::string::npos)
      << r.err;
  // The guard fails the connection, so nothing of the live account's report may reach standard
  // output.
  EXPECT_EQ(r.out, "");
}

TEST_F(DxTradeCli, LoginFailures) {
  // Asks for a cookie called NEVER, so that the run gets past the login reply and fails at the
  // WebSocket upgrade. The object is declared outside the loop because its path is handed to a
  // simulator there.
  ScenarioFile no_upgrade(larkdesk::test::sim_scenario("test.json"),
                          [](json& j) { j["login"]["requiredCookies"] = {"NEVER"}; });
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> fail;
    // Searched for anywhere in standard error, since other lines come before it. It stops where
    // the text starts to vary. The first case ends just inside the printed JSON reply, so the
    // secret check that follows also covers what is echoed from that reply.
    std::string prefix;
  };
  const Case cases[] = {
      {"unsuccessful",
       larkdesk::test::sim_scenario("test.json"),
       {"login-unsuccessful"},
       "Connection failed: login failed: Login failed: {\n  \""},
      {"401",
       larkdesk::test::sim_scenario("test.json"),
       {"login-401"},
       "Connection failed: HTTP error: HTTP 401 from "},
      {"html",
       larkdesk::test::sim_scenario("test.json"),
       {"login-html"},
       "Connection failed: IO error: Failed to read JSON: "},
      {"upgrade refused", no_upgrade.path, {}, "Connection failed: WebSocket error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Options, simulator and home are built anew for each case, so a fault from one case cannot
    // reach the next. An empty fail list leaves the simulator without faults.
    larkdesk::test::DxtradeSimOptions options(c.scenario);
    for (const auto& f : c.fail) options.with_fail(f);
    DxtradeSim sim(options);
    ASSERT_TRUE(sim.running()) << sim.error();
    Home home(sim.base_url(), "allow_live = false\n");
    CliRun r = home.run({"status"}, {{"LARKDESK_DEBUG", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.prefix), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    expect_no_secrets(r);
  }
}

TEST_F(DxTradeCli, RefusedBaseUrlsSendNothing) {
  // Listens on the port that the URLs below carry and counts connections, so an attempt to connect
  // shows even if the command fails afterwards.
  larkdesk::test::TcpTrap trap;
  const std::string port = std::to_string(trap.port());
  struct Case {
    std::string url;
    std::string error;
  };
  // The three cases are a missing scheme, user info in the address, and plain http to a host that
  // is not loopback. In the second, the expected message repeats the URL without "user:s3cret
  // pass@", so the error itself does not give the password away.
  const Case cases[] = {
      {"127.0.0.1:" + port,
       "Error loading config: config error: Invalid base_url \"127.0.0.1:" + port +
           "\": expected an http:// or https:// address with a host name\n"},
      {"http://user:s3cret pass@127.0.0.1:" + port,
       "Error loading config: config error: Invalid base_url \"http://127.0.0.1:" + port +
           "\": user info (a user name or password before \"@\") is not allowed in the address; "
           "the credentials belong in the secret store\n"},
      {"http://192.0.2.2:" + port,
       "Error loading config: config error: Invalid base_url \"http://192.0.2.2:" + port +
           "\": plain http is allowed only to a loopback host (127.0.0.0/8, ::1, localhost); "
           "192.0.2.2 needs https\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Home home(c.url, "allow_live = false\n");
    CliRun r = home.run({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
    expect_no_secrets(r);
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST_F(DxTradeCli, ConfigMustBeASmallRegularFile) {
  // Only supplies the environment for the runs; -c names the file that is to be loaded instead of
  // this home's own.
  Home home("https://unused.example", "");
  const std::string fifo = home.dir() + "/fifo.toml";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // loader that did not check the file type first could hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never reaches an end, so reading it to the end would not finish. The explicit
  // std::string gives both list elements the same type, which the range-for needs to deduce the
  // list.
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(path);
    CliRun r = home.run({"-c", path, "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error loading config: config error: Failed to read " + path +
                         ": not a regular file\n");
  }
}

TEST_F(DxTradeCli, LoginRedirectToAnotherOriginIsRefused) {
  larkdesk::test::TcpTrap trap;
  ScenarioFile redirect(larkdesk::test::sim_scenario("test.json"), [&](json& j) {
    // The path and query are there to be recognised: the error may name the other origin but must
    // not repeat "collect". A different port is enough to make another origin.
    j["login"]["postRedirect"] = trap.url() + "/collect?from=larkdesk";
  });
  DxtradeSim sim(redirect.path);
  ASSERT_TRUE(sim.running()) << sim.error();
  Home home(sim.base_url(), "allow_live = false\n");
  CliRun r = home.run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Connection failed: HTTP error: refused to follow a redirect to another "
                       "origin (http://127.0.0.1:" +
                       std::to_string(trap.port()) + ") for " + sim.base_url() +
                       "/api/auth/login: the request carries credentials\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("collect"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  expect_no_secrets(r);
  // An error message alone would not show that the request stayed home; zero connections at the
  // trap does.
  EXPECT_EQ(trap.connections(), 0);
}

// With allow_live the guard cannot hide it: a channel that ends before the snapshot's accounts
// fails the connection instead of showing an empty account.
TEST_F(DxTradeCli, PushChannelEndingBeforeTheSnapshotFailsTheConnection) {
  // The three faults end the channel in different ways, so only the common start of the message
  // and the phase "during the initial snapshot" are checked.
  for (const char* fail : {"ws-close-before-accounts", "ws-cut-mid-frame", "ws-oversized-frame"}) {
    SCOPED_TRACE(fail);
    DxtradeSim sim(larkdesk::test::DxtradeSimOptions(larkdesk::test::sim_scenario("test.json"))
                       .with_fail(fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    Home home(sim.base_url(), "allow_live = true\n");
    CliRun r = home.run({"positions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Connection failed: WebSocket error: the push channel "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("during the initial snapshot"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    expect_no_secrets(r);
  }
}

TEST_F(DxTradeCli, UnrewritableConfigIsReportedAndTheRunGoesOn) {
  // The refused login gives the run a quick and known end after the configuration has been loaded.
  DxtradeSim sim(larkdesk::test::DxtradeSimOptions(larkdesk::test::sim_scenario("test.json"))
                     .with_fail("login-401"));
  ASSERT_TRUE(sim.running()) << sim.error();
  // A long setting makes the rewritten file larger than the limit, the program's output not.
  Home home(sim.base_url(),
            "allow_live = false\n[tui]\ndebug_log = \"" + std::string(4000, 'd') + "\"\n");
  // Kept to show that a failed rewrite leaves the file whole, neither cut short nor half written.
  const std::string before = read_text(home.config_path());
  // The last argument is the file size limit. The setting alone has 4000 characters against 2000,
  // so the write fails with "File too large".
  CliRun r = home.run({"status"}, {}, 2000);
  EXPECT_EQ(r.status, 1);  // the platform refuses the login; the load itself went on
  const std::string warning = "Warning: could not rewrite " + home.config_path() +
                              " without the credentials (Failed to "
                              "write " +
                              home.config_path() +
                              ": File too large); it still holds the plain-text user "
                              "name and password, which are now also in the secret store\n";
  // rfind with position 0 can match only at the start, so this is a starts-with test: the warning
  // must come first and the connection attempt must follow it directly.
  EXPECT_EQ(r.err.rfind(warning + "Connecting to " + sim.base_url() + " (Dxtrade)...\n", 0), 0u)
      << r.err;
  EXPECT_EQ(read_text(home.config_path()), before);
  expect_no_secrets(r);
  // The login used the credentials from the secret store.
  auto login = sim.http_requests("/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
}

// A platform that refuses the account of `--account`, or the history request itself, fails the
// command instead of exporting another account's orders or an empty history.
TEST_F(SlowDxTradeCli, RefusedSwitchAndHistoryRequestFailTheCommand) {
  // The history fault is active for all three runs, but the first one already ends at the account
  // switch and never gets to it.
  DxtradeSim sim(larkdesk::test::DxtradeSimOptions(larkdesk::test::sim_scenario("test.json"))
                     .with_fail("history-500"));
  ASSERT_TRUE(sim.running()) << sim.error();
  Home home(sim.base_url(), "allow_live = false\n");

  CliRun refused = home.run({"order-history", "-a", "9999999"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Failed to switch to account 9999999: HTTP error: HTTP 404 from " +
                             sim.base_url() + "/api/accounts/switch?accountId=9999999: "),
            std::string::npos)
      << refused.err;
  // Neither the success message nor any output may appear once the switch was refused.
  EXPECT_EQ(refused.err.find("Switched to account"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");

  CliRun history = home.run({"order-history"});
  EXPECT_EQ(history.status, 1);
  EXPECT_NE(history.err.find("Request failed: HTTP error: HTTP 500 from " + sim.base_url() +
                             "/api/orders/historyToOrders?"),
            std::string::npos)
      << history.err;
  // A server error must not be reported as if the account simply had no orders.
  EXPECT_EQ(history.err.find("No orders found"), std::string::npos) << history.err;

  CliRun probe = home.run({"probe-history"});
  EXPECT_EQ(probe.status, 1);
  EXPECT_NE(probe.err.find("POST failed: HTTP error: HTTP 500 from "), std::string::npos)
      << probe.err;
  for (const CliRun* r : {&refused, &history, &probe}) expect_no_secrets(*r);
}

// Commands that start the push stream end while its reader thread still runs: the process must
// still exit with the command's status, with no abort and no sanitizer report (this one also
// runs in the sanitizer builds, hence not a Slow suite despite its 15 s history wait).
TEST_F(DxTradeCli, StreamingCommandsExitWhileTheReaderRuns) {
  DxtradeSim sim(larkdesk::test::sim_scenario("test.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  Home home(sim.base_url(), "allow_live = false\n");

  CliRun locate = home.run({"locate", "request", "etbx", "100"});
  EXPECT_EQ(locate.status, 0) << locate.err;
  // The symbol is typed in lower case and must come back as ETBX in the result.
  EXPECT_EQ(locate.out.rfind("=== Short Locate Result ===\n", 0), 0u) << locate.out << locate.err;
  EXPECT_NE(locate.out.find("Symbol:      ETBX\n"), std::string::npos) << locate.out;

  // The same day as start and end must select that whole day, not an empty range.
  CliRun history = home.run({"order-history", "-f", "2023-11-14", "-t", "2023-11-14", "-o", "csv"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(
      history.out.rfind("time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
                        "order_chain_id\n",
                        0),
      0u)
      << history.out << history.err;
  // Two history orders and the working order fall on that Eastern day, sorted by time.
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 4) << history.out;
  EXPECT_NE(history.out.find(",ETBX,"), std::string::npos) << history.out;
  // find gives npos, the largest value, when a status is missing. A lost COMPLETED or CANCELLED
  // row therefore fails one of these two comparisons, as a wrong order does.
  EXPECT_LT(history.out.find(",COMPLETED,"), history.out.find(",CANCELLED,")) << history.out;
  EXPECT_LT(history.out.find(",CANCELLED,"), history.out.find(",WORKING,")) << history.out;
  EXPECT_NE(history.err.find("3 orders found.\n"), std::string::npos) << history.err;

  for (const CliRun* r : {&locate, &history}) {
    // AddressSanitizer and ThreadSanitizer put their own name into their reports, so this one word
    // finds either.
    EXPECT_EQ(r->err.find("Sanitizer"), std::string::npos) << r->err;
    expect_no_secrets(*r);
  }
}

}  // namespace
