/*
 * Drives the command-line program in process, from the argument vector to the exit status and both
 * output streams, with fake broker sessions in place of the network. The fixture writes a config
 * file; run_args builds argv and new connectors, which log the connect and make a session from
 * `dx` or `ib`. A test therefore sets the state, the scripted events and the results to give back
 * before it calls run_args, and afterwards compares the text, the status and the recorded calls.
 * The order-history and probe-history tests feed the stream in stages around the request: queued,
 * before it and after it.
 */
#include "driver.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/fake_broker.hpp"
#include "order_json.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recording_diagnostics.hpp"
#include "support/temp_dir.hpp"

namespace larkdesk::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeSession;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

/// Runs the driver with a config file holding `config_text`, fake connectors and short deadlines.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_config("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://dx.example.test\"\n");
    AppState s;
    Account a;
    a.id = "A1";
    a.account_code = "CODE";
    a.paper = true;
    s.account = a;
    s.accounts = {a};
    state = s;
  }

  void write_config(const std::string& text) { testing::write_text(dir / "config.toml", text); }

  // The lambdas capture the fixture and read `state` and `connect_error` when the driver connects,
  // so a test may set them up to the moment of run_args. The result must not outlive the fixture.
  Connectors connectors() {
    Connectors c;
    // The reference return type hands out the fixture's own store; a deduced one would return a
    // copy.
    c.secret_store = [this]() -> SecretStore& { return store; };
    c.dxtrade = [this](const Config& cfg, const Env&) -> Result<BrokerSession> {
      // Logged before the failure check, so a refused connect shows in `connected` too, while an
      // empty list proves that the driver stopped earlier.
      connected.push_back("dxtrade " + cfg.broker.base_url);
      if (connect_error) return fail(*connect_error);
      return dx.make(state);
    };
    c.ibkr = [this](const Config& cfg, const Env&) -> Result<BrokerSession> {
      connected.push_back("ibkr " + cfg.broker.base_url);
      if (connect_error) return fail(*connect_error);
      return ib.make(state);
    };
    // Cuts the waits so that tests in which nothing arrives end quickly. The scripted steps are 1
    // or 5 ms, well below these values; a step near 200 ms could arrive after the driver stopped
    // waiting.
    c.timings.probe_history = 200ms;
    c.timings.order_history = 200ms;
    c.timings.locate_quote = 200ms;
    c.timings.catch_up_quiet = 200ms;
    c.timings.catch_up_limit = 2s;
    c.timings.max_history_orders = max_history_orders;
    // The Env lives in the fixture because the timings keep only a raw pointer to it. Each call
    // replaces it, so timings from an earlier call must no longer be in use. It takes the current
    // `clock`, which a test must therefore change before run_args.
    env = std::make_unique<Env>(Env{*clock, diag});
    c.timings.env = env.get();
    return c;
  }

  /// Runs `larkdesk-cli --config <file> args...`, or exactly `args` when `with_config` is false.
  Outcome run_args(std::vector<std::string> args, bool with_config = true) {
    std::vector<std::string> argv_s = {"larkdesk-cli"};
    if (with_config) {
      argv_s.push_back("--config");
      argv_s.push_back((dir / "config.toml").string());
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // Pointers are taken once argv_s has stopped growing, since growth would move the strings. The
    // closing null matches what main receives and is not counted in the argument count.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    int status = run(static_cast<int>(argv_s.size()), argv.data(), connectors(), out, err);
    return {status, out.str(), err.str()};
  }

  testing::TempDir dir;
  testing::MemorySecretStore store;
  AppState state;
  // `handle` records the calls sent to the broker and holds the results to give back; `script`
  // holds the stream's events. Both last across the runs of one test, so calls add up unless the
  // session is replaced.
  FakeSession dx, ib;
  std::optional<Error> connect_error;
  // One entry for each connect attempt, kept across runs; a test that checks one run alone clears
  // it first.
  std::vector<std::string> connected;
  std::size_t max_history_orders = 1'000'000;
  Clock* clock = &real_clock();
  test::RecordingDiagnostics diag;
  std::unique_ptr<Env> env;
};

using ThreadedDriverTest = DriverTest;

TEST_F(DriverTest, StatusThroughTheWholeStartUp) {
  Outcome o = run_args({"status"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "Connecting to https://dx.example.test (Dxtrade)...\n");
  EXPECT_EQ(o.out,
            "=== Account Status ===\nAccount:  A1 (CODE)\nType:     Paper\n\nPositions: 0\n"
            "Orders:    0\n");
  EXPECT_EQ(connected, (std::vector<std::string>{"dxtrade https://dx.example.test"}));
  EXPECT_TRUE(dx.handle->calls.empty());  // never disconnects, sends nothing
  EXPECT_FALSE(dx.script->started);       // never starts the stream
}

TEST_F(DriverTest, SnapshotCommandsReadTheState) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"positions"}, "No open positions.\n"},
      {{"orders"}, "No pending orders.\n"},
      {{"accounts"}, "=== Accounts ===\n  A1 (CODE) - Paper  *\n"},
      {{"locate", "destinations"}, "No short locate destinations available.\n"},
      {{"locate", "list"}, "No short locate requests.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Outcome o = run_args(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    // These commands are answered from the connected state, so the stream must stay unstarted
    // after each run.
    EXPECT_FALSE(dx.script->started);
  }
}

// A report whose data connect could not fetch is refused with the parts named, and prints
// nothing; the commands that do not show those parts run as usual.
TEST_F(DriverTest, UnfetchedSnapshotPartsRefuseTheReportsShowingThem) {
  struct Case {
    const char* name;
    SnapshotParts unfetched;
    Command command;
    std::string err;  // empty: the report is printed
  } cases[] = {
      {"status without metrics",
       {.metrics = true},
       command::Status{},
       "Incomplete snapshot: account metrics could not be fetched\n"},
      {"status without orders and metrics",
       {.orders = true, .metrics = true},
       command::Status{},
       "Incomplete snapshot: open orders and account metrics could not be fetched\n"},
      {"positions without metrics", {.metrics = true}, command::Positions{}, ""},
      {"positions without positions",
       {.positions = true},
       command::Positions{},
       "Incomplete snapshot: positions could not be fetched\n"},
      {"orders without positions", {.positions = true}, command::Orders{}, ""},
      {"orders without orders",
       {.orders = true},
       command::Orders{},
       "Incomplete snapshot: open orders could not be fetched\n"},
      {"accounts without anything",
       {.positions = true, .orders = true, .metrics = true},
       command::Accounts{},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerSession session = ib.make(state, c.unfetched);
    std::ostringstream out, err;
    int status = run_command(c.command, session, connectors().timings, out, err);
    // An empty `err` in the table stands for a printed report: status 0, no error text, some
    // output. Otherwise the status is 1 and the output must be empty, so a partial report fails
    // too.
    EXPECT_EQ(status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str().empty(), !c.err.empty()) << out.str();
  }
}

TEST_F(DriverTest, BrokerOverride) {
  // Interactive Brokers is reached at its gateway, never at the DXtrade address.
  Outcome o = run_args({"--broker", "ibkr", "status"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "Connecting to 127.0.0.1:4002 (Ibkr)...\n");
  // The fake logs base_url, which the override leaves as the file gave it; the address in `err` is
  // the gateway's, here the default because the file sets none.
  EXPECT_EQ(connected, (std::vector<std::string>{"ibkr https://dx.example.test"}));
  write_config(
      "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://dx.example.test\"\n"
      "gateway_address = \"127.0.0.1:7497\"\n");
  o = run_args({"--broker", "ibkr", "status"});
  EXPECT_EQ(o.err, "Connecting to 127.0.0.1:7497 (Ibkr)...\n");

  // The scheme comes out in lower case, and plain http passes because localhost is a loopback
  // host.
  write_config("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"HTTP://localhost:9\"\n");
  connected.clear();
  o = run_args({"-b", "dxtrade", "status"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "Connecting to http://localhost:9 (Dxtrade)...\n");
  EXPECT_EQ(connected, (std::vector<std::string>{"dxtrade http://localhost:9"}));

  // The override to DXtrade checks the address as loading a DXtrade file does.
  write_config("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://gw\"\n");
  connected.clear();
  o = run_args({"-b", "dxtrade", "status"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Error loading config: config error: Invalid base_url \"http://gw\": plain http is "
            "allowed only to a loopback host (127.0.0.0/8, ::1, localhost); gw needs https\n");
  EXPECT_TRUE(connected.empty());

  connected.clear();
  // Broker names are matched in their exact case, and a wrong one is refused before the connecting
  // line is printed.
  o = run_args({"--broker", "IBKR", "status"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(connected.empty());
}

// The probe is DXtrade's: with Interactive Brokers it is refused before anything connects.
TEST_F(DriverTest, ProbeHistoryWithIbkrIsRefusedBeforeConnecting) {
  Outcome o = run_args({"--broker", "ibkr", "probe-history"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "probe-history is a DXtrade diagnostic (it shows what the platform pushes after an "
            "order-history request); with ibkr use order-history.\n");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(connected.empty());
}

TEST_F(DriverTest, ConnectFailure) {
  // The error prints its kind ahead of its message, so the expected line says that the login
  // failed twice: once from the kind, once from the message.
  connect_error = Error::login("Login failed: bad password");
  Outcome o = run_args({"status"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Connecting to https://dx.example.test (Dxtrade)...\n"
            "Connection failed: login failed: Login failed: bad password\n");
  EXPECT_EQ(o.out, "");
}

TEST_F(DriverTest, MissingConnectorsReportNotBuilt) {
  std::ostringstream out, err;
  // Calls run_cli directly because connectors() fills in both brokers. With `ibkr` left unset the
  // driver still prints its connecting line and then reports the lack as a failed connect.
  Cli cli{(dir / "config.toml").string(), "ibkr", command::Status{}};
  Connectors c;
  c.secret_store = [this]() -> SecretStore& { return store; };
  EXPECT_EQ(run_cli(cli, c, out, err), 1);
  EXPECT_EQ(err.str(),
            "Connecting to 127.0.0.1:4002 (Ibkr)...\n"
            "Connection failed: config error: Interactive Brokers support is not built\n");
}

TEST_F(DriverTest, ConfigFailures) {
  Outcome missing = run_args({"--config", (dir / "nope.toml").string(), "status"}, false);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error loading config: config error: Config file not found: ", 0), 0u)
      << missing.err;
  EXPECT_TRUE(connected.empty());

  write_config("[broker]\nbase_url = 5\n");
  Outcome bad = run_args({"status"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Error loading config: config error: ", 0), 0u) << bad.err;
  EXPECT_TRUE(connected.empty());
}

TEST_F(DriverTest, LookupAndLocateAcceptDispatch) {
  dx.handle->accept_result = fail(Error::http("Short locate not supported"));
  Outcome o = run_args({"locate", "accept", "L-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Failed to accept locate L-1: HTTP error: Short locate not supported\n"),
            std::string::npos);
  o = run_args({"locate", "decline", "L-2"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Locate L-2 declined.\n");
  // The symbol is put in upper case before the search, so both the message and the recorded call
  // say ZZZ.
  o = run_args({"lookup", "zzz"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find("No results for 'ZZZ'\n"), std::string::npos);
  EXPECT_EQ(dx.handle->calls,
            (std::vector<std::string>{"accept L-1", "decline L-2", "search ZZZ"}));
}

TEST_F(DriverTest, LocateRequestQuantityZeroSendsNothing) {
  // The parser lets 0 and -5 through, so the driver has to refuse them.
  Outcome o = run_args({"locate", "request", "aapl", "0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Quantity must be a positive number.\n"), std::string::npos);
  EXPECT_TRUE(dx.handle->calls.empty());
  o = run_args({"locate", "request", "aapl", "-5"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Quantity must be a positive number.\n"), std::string::npos);
}

// Sets three fields; the others stay empty and appear in the csv as nine bare commas after the
// symbol.
Order history_order(std::string symbol, std::string tx_time, std::string account) {
  Order o;
  o.instrument = std::move(symbol);
  o.transactionTime = std::move(tx_time);
  o.account = std::move(account);
  return o;
}

TEST_F(ThreadedDriverTest, OrderHistoryCollectsEveryAccountSorted) {
  // STALE is queued before the request and must be dropped. LATE arrives ahead of EARLY and the
  // output is sorted by time; B2's order counts although the switch was to A1, and the tick
  // between them does not end the collecting.
  dx.script->queued = {event::Orders{"A1", {history_order("STALE", "2020-01-01T00:00:00Z", "A1")}}};
  dx.script->after_request = {
      {5ms, event::Orders{"A1", {history_order("LATE", "2024-03-10T15:00:00Z", "A1")}}},
      {5ms, event::Tick{}},
      {5ms, event::Orders{"B2", {history_order("EARLY", "2024-03-10T14:00:00Z", "B2")}}},
  };
  Outcome o =
      run_args({"order-history", "-a", "A1", "-f", "2024-03-10", "-t", "2024-03-10", "-o", "csv"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "Connecting to https://dx.example.test (Dxtrade)...\n"
            "Switched to account A1\n"
            "Requesting order history: 2024-03-10 05:00:00 UTC to 2024-03-11 03:59:59.999 UTC "
            "(ET)\n"
            "2 orders found.\n");
  EXPECT_EQ(o.out,
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
            "order_chain_id\n"
            "2024-03-10T14:00:00Z,EARLY,,,,,,,,,\n"
            "2024-03-10T15:00:00Z,LATE,,,,,,,,,\n");
  // 2024-03-10 is the day New York moves to summer time, so it has 23 hours: it starts at 05:00
  // UTC (UTC-5) and ends at 03:59:59.999 UTC (UTC-4). 1710129599999 - 1710046800000 is 82799999
  // ms, one short of 23 hours.
  EXPECT_EQ(dx.handle->calls,
            (std::vector<std::string>{"switch A1", "history 1710046800000 1710129599999"}));
}

// After a switch the platform pushes the account's working orders again; they reach the reader
// after the stream started but before the request, and are not part of the answer.
TEST_F(ThreadedDriverTest, OrderHistoryDropsWhatArrivedBeforeTheRequest) {
  dx.script->queued = {
      event::Orders{"A1", {history_order("QUEUED", "2024-03-10T13:00:00Z", "A1")}}};
  // Two pushes with a tick between them: draining that stopped at the first event or at the tick
  // would let REPUSHED2 into the answer.
  dx.script->before_request = {
      {5ms, event::Orders{"A1", {history_order("REPUSHED", "2024-03-10T13:30:00Z", "A1")}}},
      {5ms, event::Tick{}},
      {5ms, event::Orders{"A1", {history_order("REPUSHED2", "2024-03-10T13:40:00Z", "A1")}}},
  };
  dx.script->after_request = {
      {5ms, event::Orders{"A1", {history_order("ANSWER", "2024-03-10T14:00:00Z", "A1")}}}};
  Outcome o = run_args({"order-history", "-a", "A1", "-f", "2024-03-10", "-o", "csv"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find("\n1 orders found.\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.out,
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
            "order_chain_id\n"
            "2024-03-10T14:00:00Z,ANSWER,,,,,,,,,\n");
}

// The steady clock of the program, with a calendar time of the test's choosing.
class CalendarClock final : public Clock {
 public:
  explicit CalendarClock(std::chrono::system_clock::time_point at) : at_(at) {}
  // Time that is waited on still runs by the real clock, so deadlines pass; a frozen now() would
  // keep them from expiring.
  TimePoint now() override { return real_clock().now(); }
  void sleep_until(TimePoint t) override { real_clock().sleep_until(t); }
  Duration blocking_slice(TimePoint t) override { return real_clock().blocking_slice(t); }
  // Never advances, which makes the end of the requested range an exact number.
  std::chrono::system_clock::time_point system_now() override { return at_; }

 private:
  std::chrono::system_clock::time_point at_;
};

// Without dates the range is New York's day up to the clock's calendar time.
TEST_F(ThreadedDriverTest, OrderHistoryWithoutDatesEndsAtTheClocksCalendarTime) {
  CalendarClock june(std::chrono::system_clock::time_point(1717605000250ms));  // 16:30:00.250Z
  clock = &june;
  dx.script->after_request = {{1ms, event::Tick{}}};
  Outcome o = run_args({"order-history", "-o", "csv"});
  EXPECT_NE(o.err.find("Requesting order history: 2024-06-05 04:00:00 UTC to "), std::string::npos)
      << o.err;
  // June is UTC-4 in New York, so midnight is 04:00 UTC, 1717560000000; the end is the clock's
  // time to the millisecond, 12.5 hours later plus 250 ms.
  EXPECT_EQ(dx.handle->calls, (std::vector<std::string>{"history 1717560000000 1717605000250"}));
}

// A platform that keeps pushing orders cannot make the export grow without end.
TEST_F(ThreadedDriverTest, OrderHistoryBeyondItsBoundFails) {
  // The bound is the largest count still accepted: A and B fit, C makes three and fails the run.
  // Nothing is printed, so the two collected orders do not pass for a whole export.
  max_history_orders = 2;
  dx.script->after_request = {
      {1ms, event::Orders{"A1", {history_order("A", "2024-01-02T15:04:05Z", "A1")}}},
      {1ms, event::Orders{"A1", {history_order("B", "2024-01-02T15:04:06Z", "A1")}}},
      {1ms, event::Orders{"A1", {history_order("C", "2024-01-02T15:04:07Z", "A1")}}}};
  Outcome o = run_args({"order-history", "-f", "2024-01-02", "-t", "2024-01-02", "-o", "csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(
      o.err.ends_with("Order history too large: more than 2 orders arrived; ask for a "
                      "shorter date range.\n"))
      << o.err;
}

TEST_F(ThreadedDriverTest, OrderHistoryUnknownOutputPrintsTable) {
  dx.script->after_request = {
      {1ms, event::Orders{"A1", {history_order("AAPL", "2024-01-02T15:04:05Z", "A1")}}}};
  // Closing after an answer has arrived is a normal end, so the status stays 0.
  dx.script->close_after = true;
  Outcome o = run_args({"order-history", "-f", "2024-01-02", "-t", "2024-01-02", "-o", "xml"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("\n2024-01-02T15:04:05  AAPL "), std::string::npos) << o.out;
  EXPECT_EQ(o.out.rfind("Time ", 0), 0u);
}

TEST_F(ThreadedDriverTest, OrderHistoryNothingArrives) {
  // The channel stays open and silent here, so the wait runs out; that counts as an empty history,
  // with status 0, unlike a channel that closes.
  Outcome o = run_args({"order-history", "--from", "2024-01-02", "--to", "2024-01-02"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("\nNo orders found for the specified date range.\n"), std::string::npos);
}

// A channel that closes before any answer is a failure; an empty answer before the close is not.
TEST_F(ThreadedDriverTest, OrderHistoryChannelClosedBeforeTheAnswer) {
  dx.script->close_after = true;
  Outcome closed = run_args({"order-history", "-f", "2024-01-02", "-t", "2024-01-02"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_TRUE(closed.err.ends_with("The push channel closed before the order history arrived.\n"))
      << closed.err;

  // A new script, so that nothing of the first run's stream carries over. The Orders event with an
  // empty list is an answer in itself, which is why the same close now succeeds.
  dx.script = std::make_shared<testing::StreamScript>();
  dx.script->after_request = {{1ms, event::Orders{"A1", {}}}};
  dx.script->close_after = true;
  Outcome empty = run_args({"order-history", "-f", "2024-01-02", "-t", "2024-01-02"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.err.ends_with("No orders found for the specified date range.\n")) << empty.err;
}

TEST_F(ThreadedDriverTest, OrderHistoryFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string last_err_line;
    bool switch_fails = false;
    bool request_fails = false;
    bool start_fails = false;
  } cases[] = {
      {"bad from",
       {"order-history", "-f", "2024-02-30"},
       "Invalid date '2024-02-30': input is out of range (expected YYYY-MM-DD)\n"},
      {"bad to",
       {"order-history", "-t", "2024-02-30"},
       "Invalid date '2024-02-30': input is out of range\n"},
      {"switch",
       {"order-history", "-a", "X9"},
       "Failed to switch to account X9: HTTP error: nope\n",
       true},
      {"request", {"order-history"}, "Request failed: HTTP error: nope\n", false, true},
      {"start",
       {"order-history"},
       "Failed to start WS stream: WebSocket error: nope\n",
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new session; otherwise the failure set for `switch` would still be
    // there for `request`.
    FakeSession fresh;
    dx = fresh;
    if (c.switch_fails) dx.handle->switch_result = fail(Error::http("nope"));
    if (c.request_fails) dx.handle->history_result = fail(Error::http("nope"));
    if (c.start_fails) dx.script->start_error = Error::websocket("nope");
    Outcome o = run_args(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_GE(o.err.size(), c.last_err_line.size());
    EXPECT_EQ(o.err.substr(o.err.size() - c.last_err_line.size()), c.last_err_line) << o.err;
  }
}

TEST_F(ThreadedDriverTest, ProbeHistoryReportsEverything) {
  // This order comes in with the connected state, so it is printed as a handshake order; it has no
  // chain id, shown as `chain=?`.
  Order handshake_order;
  handshake_order.instrument = "MSFT";
  handshake_order.status = "WORKING";
  state.orders = {handshake_order};
  // These two are counted as orders from before the POST and stay out of the total, which is 1.
  dx.script->queued = {event::Orders{"A1", {Order{}, Order{}}}, event::Tick{}};
  Order pushed = history_order("AAPL", "2024-01-02T15:04:05Z", "A1");
  // The tick leaves no line, and the locate event is reported only by its number; just the Orders
  // event is printed in full and counted.
  dx.script->after_request = {
      {1ms, event::Tick{}},
      {1ms, event::ShortLocateDestinations{{"D"}}},
      {1ms, event::Orders{"A1", {pushed}}},
  };
  dx.script->close_after = true;
  Outcome o = run_args({"probe-history"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "=== ORDERS event: account=A1 count=1 ===\n" + to_json(pushed).dump(2) +
                       "\nTotal orders received: 1\n");
  std::string prefix =
      "Connecting to https://dx.example.test (Dxtrade)...\n"
      "Orders from WS handshake: 1\n"
      "  [handshake] MSFT WORKING chain=?\n"
      "[pre-POST ws] got 2 orders\n"
      "POST /api/orders/historyToOrders from=";
  // The range between the prefix and the suffix is not pinned; only its arrow is looked for.
  EXPECT_EQ(o.err.substr(0, prefix.size()), prefix) << o.err;
  EXPECT_NE(o.err.find(" -> "), std::string::npos);
  std::string suffix =
      "POST sent, listening for WS response...\n"
      "[ws] other event: Discriminant(7)\n"
      "[ws] disconnected\n";
  ASSERT_GE(o.err.size(), suffix.size());
  EXPECT_EQ(o.err.substr(o.err.size() - suffix.size()), suffix) << o.err;
  ASSERT_EQ(dx.handle->calls.size(), 1u);
  EXPECT_EQ(dx.handle->calls[0].rfind("history ", 0), 0u);
}

// The broker's texts in probe-history's own lines show their control characters as '?'; the
// orders themselves are JSON, which escapes them.
TEST_F(ThreadedDriverTest, ProbeHistoryShowsControlCharactersAsQuestionMarks) {
  Order handshake_order;
  handshake_order.instrument = "MS\x1b[2J";
  handshake_order.status = "OK\r\nFAKE";
  handshake_order.orderChainId = "C\x7f";
  state.orders = {handshake_order};
  Order pushed = history_order("A\nB", "2024-01-02T15:04:05Z", "A1");
  dx.script->after_request = {{1ms, event::Orders{"A\x1b]0;x\x07", {pushed}}}};
  dx.script->close_after = true;
  Outcome o = run_args({"probe-history"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "=== ORDERS event: account=A?]0;x? count=1 ===\n" + to_json(pushed).dump(2) +
                       "\nTotal orders received: 1\n");
  EXPECT_NE(o.err.find("\n  [handshake] MS?[2J OK??FAKE chain=C?\n"), std::string::npos) << o.err;
}

TEST_F(ThreadedDriverTest, ProbeHistoryNothingReceived) {
  Outcome o = run_args({"probe-history"});
  EXPECT_EQ(o.status, 0);
  // The 10s is fixed text: the wait set by the fixture is 200 ms. It ran out with the channel
  // open, so no disconnect is reported.
  EXPECT_EQ(o.out, "No ORDERS events received within 10s after POST.\n");
  EXPECT_EQ(o.err.find("[ws] disconnected"), std::string::npos);

  FakeSession fresh;
  dx = fresh;
  dx.handle->history_result = fail(Error::http("denied"));
  o = run_args({"probe-history"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("\nPOST failed: HTTP error: denied\n"), std::string::npos);
}

}  // namespace
}  // namespace larkdesk::cli
