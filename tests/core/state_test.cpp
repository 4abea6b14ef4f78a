/*
 * Feeds broker events to AppState and checks the fields they leave behind, then the trace lines
 * they produce. The first tests apply events with an empty sink; the StateTrace fixture collects
 * the lines through a lambda instead. Which account is current decides most outcomes: it settles
 * whether a list is taken, buffered or dropped, and whether metrics are shown or only cached. The
 * last test starts this same program as a child with its own LARKDESK_DEBUG, because the switch is
 * read once per process and could not be varied within one.
 */
#include "state.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fd_write.hpp"
#include "support/recording_diagnostics.hpp"

// POSIX leaves this declaration to the program; run_self copies the environment from it.
extern char** environ;

namespace larkdesk {
namespace {

Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

// Absent and empty codes are different inputs here, so the parameters are optionals rather than
// plain strings.
Order order(std::optional<std::string> code, std::optional<std::string> id = std::nullopt,
            std::optional<std::string> instrument = std::nullopt,
            std::optional<std::string> status = std::nullopt) {
  Order o;
  o.orderCode = std::move(code);
  o.orderId = std::move(id);
  o.instrument = std::move(instrument);
  o.status = std::move(status);
  return o;
}

// Leaves the symbol unset, so that a test can see whether AppState fills it in from the
// instruments.
Position keyed_position(std::string instrument_id) {
  Position p;
  p.positionKey = PositionKey{instrument_id, "P-" + instrument_id};
  return p;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  return i;
}

AccountMetrics metrics_with_equity(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

/// Applies without any trace, whatever the environment says.
void apply(AppState& s, BrokerEvent e) { s.apply(std::move(e), StateTraceSink{}); }

/// Accounts A and B, A current, with A's metrics, one position and one order.
AppState state_on_a() {
  AppState s;
  // Must come first: without a current account the lists below would be buffered instead of taken.
  apply(s, event::Accounts{{account("A"), account("B")}, account("A")});
  apply(s, event::AccountMetrics{metrics_with_equity(100), "A"});
  apply(s, event::Positions{"A", {keyed_position("1")}});
  apply(s, event::Orders{"A", {order("OA")}});
  return s;
}

TEST(AppState, NewStateIsEmptyAndDisconnected) {
  AppState s;
  EXPECT_EQ(s.status_text, "Disconnected");
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.current_account_id(), std::nullopt);
  // While no account is current, any id counts as the current one. CurrentAccountQueries shows the
  // exact match that applies afterwards.
  EXPECT_TRUE(s.is_current_account("anything"));
  EXPECT_FALSE(s.has_user_route());
}

TEST(AppState, BufferedListsApplyWhenTheirAccountBecomesCurrent) {
  AppState s;
  // The instruments have to be known before the buffer is emptied, since that is when the symbols
  // are looked up.
  apply(s, event::Instruments{{instrument("7", "AAPL")}});
  apply(s, event::Orders{"A", {order("old")}});
  apply(s, event::Orders{"A", {order("OA")}});  // replaces the earlier buffered list
  apply(s, event::Orders{"B", {order("OB")}});
  apply(s, event::Positions{"A", {keyed_position("7")}});
  EXPECT_TRUE(s.orders.empty());
  // Three order events leave two entries, one per account, because the second list for A replaced
  // the first.
  EXPECT_EQ(s.pending_orders.size(), 2u);

  apply(s, event::Accounts{{account("A"), account("B")}, account("A")});
  EXPECT_EQ(s.current_account_id(), "A");
  ASSERT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.orders[0].orderCode, "OA");
  EXPECT_FALSE(s.pending_orders.contains("A"));
  // Only the list of the account that became current leaves the buffer; the one for B goes on
  // waiting.
  EXPECT_TRUE(s.pending_orders.contains("B"));
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL");  // symbols filled in on the way out of the buffer
  EXPECT_TRUE(s.pending_positions.empty());
}

TEST(AppState, OrdersAndPositionsGoToTheCurrentAccountOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::string event_account;
    bool replaces;
    bool buffered;
  };
  // Buffering needs both a non-empty id and no current account. Once an account is current, a list
  // for another id or for an empty one is dropped, neither shown nor kept. With no account and no
  // id, the list is taken directly.
  const Case cases[] = {
      {"current account", "A", "A", true, false},
      {"other account", "A", "B", false, false},
      {"empty id with a current account", "A", "", false, false},
      {"empty id without a current account", std::nullopt, "", true, false},
      {"id without a current account", std::nullopt, "C", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    if (c.current) apply(s, event::Accounts{{account(*c.current)}, account(*c.current)});
    apply(s, event::Orders{c.event_account, {order("new")}});
    apply(s, event::Positions{c.event_account, {keyed_position("9")}});
    EXPECT_EQ(s.orders.size(), c.replaces ? 1u : 0u);
    EXPECT_EQ(s.positions.size(), c.replaces ? 1u : 0u);
    EXPECT_EQ(s.pending_orders.contains(c.event_account), c.buffered);
    EXPECT_EQ(s.pending_positions.contains(c.event_account), c.buffered);
  }
}

TEST(AppState, AccountsNamingTheSameCurrentKeepsItsData) {
  AppState s = state_on_a();
  // The same id with a different currency: the id decides whether the current account changed, yet
  // the stored account is still replaced by the new one.
  Account renamed = account("A");
  renamed.currency = "USD";
  apply(s, event::Accounts{{renamed}, renamed});
  EXPECT_EQ(s.account, renamed);
  EXPECT_EQ(s.accounts, std::vector<Account>{renamed});
  EXPECT_EQ(s.metrics, metrics_with_equity(100));
  EXPECT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.orders.size(), 1u);
}

TEST(AppState, AccountsWithAnotherCurrentTakesCachedMetricsAndClearsLists) {
  AppState s = state_on_a();
  apply(s, event::AccountMetrics{metrics_with_equity(200), "B"});  // cached, not current
  EXPECT_EQ(s.metrics, metrics_with_equity(100));
  // The switch finds B's metrics in the cache, but positions and orders are emptied, since those
  // shown belonged to A.
  apply(s, event::Accounts{{account("A"), account("B")}, account("B")});
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_EQ(s.metrics, metrics_with_equity(200));
  EXPECT_TRUE(s.positions.empty());
  EXPECT_TRUE(s.orders.empty());

  // Losing the current account also clears the metrics on show.
  apply(s, event::Accounts{{account("A")}, std::nullopt});
  EXPECT_EQ(s.account, std::nullopt);
  EXPECT_EQ(s.metrics, std::nullopt);
}

TEST(AppState, AccountSwitched) {
  AppState unknown = state_on_a();
  AppState before = unknown;
  apply(unknown, event::AccountSwitched{"Z"});
  // Comparing whole states proves that an id outside the accounts list changes nothing at all.
  EXPECT_EQ(unknown, before);

  AppState same = state_on_a();
  // Switching to the account that is already current must not empty its lists.
  apply(same, event::AccountSwitched{"A"});
  EXPECT_EQ(same.positions.size(), 1u);
  EXPECT_EQ(same.orders.size(), 1u);
  EXPECT_EQ(same.metrics, metrics_with_equity(100));

  AppState other = state_on_a();
  apply(other, event::AccountSwitched{"B"});
  EXPECT_EQ(other.account, account("B"));
  EXPECT_EQ(other.metrics, std::nullopt);  // nothing cached for B
  EXPECT_TRUE(other.positions.empty());
  EXPECT_TRUE(other.orders.empty());
  apply(other, event::AccountSwitched{"A"});
  EXPECT_EQ(other.metrics, metrics_with_equity(100));  // A's metrics came from the cache
}

TEST(AppState, AccountMetricsAreCachedPerAccount) {
  AppState s = state_on_a();
  // Metrics without an account id are neither cached nor shown while an account is current.
  apply(s, event::AccountMetrics{metrics_with_equity(5), ""});
  EXPECT_FALSE(s.metrics_cache.contains(""));
  EXPECT_EQ(s.metrics, metrics_with_equity(100));
  apply(s, event::AccountMetrics{metrics_with_equity(6), "A"});
  EXPECT_EQ(s.metrics, metrics_with_equity(6));
  EXPECT_EQ(s.metrics_cache.at("A"), metrics_with_equity(6));

  AppState none;  // without a current account every metrics event is taken as current
  apply(none, event::AccountMetrics{metrics_with_equity(7), "X"});
  EXPECT_EQ(none.metrics, metrics_with_equity(7));
  EXPECT_EQ(none.metrics_cache.at("X"), metrics_with_equity(7));
}

TEST(AppState, PositionSymbolsComeFromKnownInstruments) {
  AppState s = state_on_a();
  // Three kinds of position: one that lacks a symbol, one that brings its own, and one without a
  // key to look up.
  Position own_symbol = keyed_position("7");
  own_symbol.symbol = "KEEP";
  Position no_key;
  apply(s, event::Positions{"A", {keyed_position("7"), own_symbol, no_key}});
  EXPECT_EQ(s.positions[0].symbol, std::nullopt);  // instrument not known yet

  // Two instruments share id 7, and the first of them is expected to supply the symbol: AAPL, not
  // SECOND.
  apply(s, event::Instruments{{instrument("8", "MSFT"), instrument("7", "AAPL"),
                               instrument("7", "SECOND")}});
  EXPECT_EQ(s.positions[0].symbol, std::nullopt);  // known instruments do not rewrite positions
  // The positions have to arrive again to gain symbols. One that came with a symbol keeps it, and
  // one without a key stays without.
  apply(s, event::Positions{"A", {keyed_position("7"), own_symbol, no_key}});
  EXPECT_EQ(s.positions[0].symbol, "AAPL");
  EXPECT_EQ(s.positions[1].symbol, "KEEP");
  EXPECT_EQ(s.positions[2].symbol, std::nullopt);
}

TEST(AppState, InstrumentsReplaceBySymbolOrAppend) {
  AppState s;
  apply(s, event::Instruments{{instrument("1", "AAPL"), instrument("2", std::nullopt),
                               instrument("3", "MSFT")}});
  // Replacement happens in place: 4 takes the slot of 3 through MSFT, 5 takes the slot of 2
  // because neither has a symbol, and 6 is appended, which gives 1, 5, 4, 6.
  apply(s, event::Instruments{{instrument("4", "MSFT"), instrument("5", std::nullopt),
                               instrument("6", "TSLA")}});
  ASSERT_EQ(s.instruments.size(), 4u);
  EXPECT_EQ(s.instruments[0].id, "1");
  EXPECT_EQ(s.instruments[1].id, "5");  // two absent symbols count as equal
  EXPECT_EQ(s.instruments[2].id, "4");
  EXPECT_EQ(s.instruments[3].id, "6");
}

TEST(AppState, PriceUpdatesMergeFieldByField) {
  AppState s;
  PriceQuote first;
  first.symbol = "AAPL";
  first.bid = 1.5;
  first.ask = 1.6;
  first.volume = 10;
  PriceQuote second;
  second.symbol = "AAPL";
  second.last = 1.55;
  second.ask = 1.7;
  second.time = 99;
  apply(s, event::PriceUpdate{first});
  // The second quote has no bid and no volume, so 1.5 and 10 survive from the first, while its ask
  // of 1.7 overwrites 1.6.
  apply(s, event::PriceUpdate{second});
  ASSERT_EQ(s.quotes.size(), 1u);
  const PriceQuote& q = s.quotes.at("AAPL");
  EXPECT_EQ(q.symbol, "AAPL");
  EXPECT_EQ(q.bid, 1.5);
  EXPECT_EQ(q.ask, 1.7);
  EXPECT_EQ(q.last, 1.55);
  EXPECT_EQ(q.time, 99);
  EXPECT_EQ(q.volume, 10);
}

TEST(AppState, ShortLocateRequestsReplaceByIdInArrivalOrder) {
  AppState s;
  ShortLocateRequest r1{"L1", "AAPL", "D", std::nullopt, "t", 100, ShortLocateStatus::Pending};
  ShortLocateRequest r2 = r1;
  r2.id = "L2";
  ShortLocateRequest r1_quoted = r1;
  r1_quoted.status = ShortLocateStatus::Quoted;
  apply(s, event::ShortLocateUpdate{r1});
  apply(s, event::ShortLocateUpdate{r2});
  // The quoted version takes the slot of the pending one with the same id, so L1 stays ahead of
  // L2.
  apply(s, event::ShortLocateUpdate{r1_quoted});
  EXPECT_EQ(s.short_locate_requests, (std::vector<ShortLocateRequest>{r1_quoted, r2}));
}

TEST(AppState, OrderRejectionMarksEveryMatchingOrder) {
  struct Case {
    const char* name;
    // Holds code, symbol and reason, in that order.
    event::OrderRejection rejection;
    std::vector<bool> marked;  // for the five orders below
  };
  // The code is compared with both the order code and the order id. The symbol reaches only orders
  // whose status is REJECTED, which spares the working AAPL order. With C1 and AAPL together, the
  // first order is marked by its code and the third and fifth by their symbol.
  const Case cases[] = {
      {"by order code", {"C1", "", "r"}, {true, false, false, false, false}},
      {"by order id", {"42", "", "r"}, {false, true, false, false, false}},
      {"by symbol of rejected orders", {"", "AAPL", "r"}, {false, false, true, false, true}},
      {"code and symbol", {"C1", "AAPL", "r"}, {true, false, true, false, true}},
      {"empty code and symbol match nothing", {"", "", "r"}, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    apply(s, event::Accounts{{account("A")}, account("A")});
    // The fourth order has an empty code and id, so it would be marked if an empty code in the
    // rejection were allowed to match.
    std::vector<Order> orders = {order("C1", "1", "MSFT", "REJECTED"),
                                 order("C2", "42", "MSFT", "WORKING"),
                                 order("C3", "3", "AAPL", "REJECTED"),
                                 order("", "", "AAPL", "WORKING"),
                                 order(std::nullopt, std::nullopt, "AAPL", "REJECTED")};
    // A reason already present is overwritten when the order is marked and kept when it is not.
    orders[2].rejectReason = "earlier";
    apply(s, event::Orders{"A", orders});
    apply(s, c.rejection);
    for (std::size_t i = 0; i < orders.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s.orders[i].rejectReason,
                c.marked[i] ? std::optional<std::string>("r") : orders[i].rejectReason);
    }
  }
}

TEST(AppState, WholeValueEventsReplaceAndMarketDataChangesNothing) {
  AppState s = state_on_a();
  apply(s, event::ShortLocateDestinations{{"X", "Y"}});
  // Each second event of a pair replaces the first entirely: no destination, account or key of the
  // first is merged in.
  apply(s, event::ShortLocateDestinations{{"Z"}});
  apply(s, event::DefaultRoutes{{{"A", {{"STOCK", "R1"}}}}});
  apply(s, event::DefaultRoutes{{{"B", {{"ETF", "R2"}}}}});
  apply(s, event::UserSettings{{{"k1", "v"}}});
  apply(s, event::UserSettings{{{"k2", "v"}}});
  EXPECT_EQ(s.short_locate_destinations, std::vector<std::string>{"Z"});
  EXPECT_EQ(s.default_routes, (event::RouteMap{{"B", {{"ETF", "R2"}}}}));
  EXPECT_EQ(s.user_settings, (std::map<std::string, std::string>{{"k2", "v"}}));

  // The ladder, trade and tick events are compared against the whole state, so a change to any
  // compared field would show.
  AppState before = s;
  apply(s, event::Ladder{"AAPL", {{1.0, 2, {}}}, {}});
  apply(s, event::TimeAndSale{"AAPL", "Q", 1, 2.0, 3.0});
  apply(s, event::Tick{});
  EXPECT_EQ(s, before);
}

TEST(AppState, CurrentAccountQueries) {
  AppState s = state_on_a();
  EXPECT_TRUE(s.is_current_account("A"));
  // Ids are compared exactly, including case.
  EXPECT_FALSE(s.is_current_account("a"));
  EXPECT_FALSE(s.is_current_account(""));
  EXPECT_FALSE(s.has_user_route());
  // A route setting counts only if its key names the current account: the key for B has no effect
  // while A is current, the one for A does.
  apply(s, event::UserSettings{{{"DEFAULT_ORDER_ROUTE_B STOCK", "R"}}});
  EXPECT_FALSE(s.has_user_route());
  apply(s, event::UserSettings{{{"DEFAULT_ORDER_ROUTE_A STOCK", "R"}}});
  EXPECT_TRUE(s.has_user_route());
}

// ---- trace lines ----------------------------------------------------------------------------

class StateTrace : public ::testing::Test {
 protected:
  /// Applies `e` and returns the trace lines it produced.
  std::vector<std::string> lines_of(BrokerEvent e) {
    std::vector<std::string> lines;
    // Each view is copied into a string, because the text behind it need not outlive the call.
    state_.apply(std::move(e), [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }
  using Lines = std::vector<std::string>;
  AppState state_;
};

TEST_F(StateTrace, AccountEvents) {
  // Sent before any account is known, so both lists wait in the buffer, and the Accounts event
  // below reports them as applied, positions before orders.
  apply(state_, event::Orders{"A1", {order("O")}});
  apply(state_, event::Positions{"A1", {keyed_position("1"), keyed_position("2")}});
  EXPECT_EQ(lines_of(event::Accounts{{account("A1"), account("A2")}, account("A1")}),
            (Lines{"[state] ACCOUNTS: old_current=None new_current=Some(\"A1\") available=2",
                   "[state] Account changed — metrics_cached=false",
                   "[state] Applying 2 buffered positions for account A1",
                   "[state] Applying 1 buffered orders for account A1"}));
  // The current account stays the same, so only the summary line appears. This event also shortens
  // the accounts list to A1 alone.
  EXPECT_EQ(lines_of(event::Accounts{{account("A1")}, account("A1")}),
            (Lines{"[state] ACCOUNTS: old_current=Some(\"A1\") new_current=Some(\"A1\") "
                   "available=1"}));

  AccountMetrics m;
  m.equity = 1000;
  m.stockBuyingPower = 12.5;
  m.dayClosedPl = -3;
  EXPECT_EQ(lines_of(event::AccountMetrics{m, "A1"}),
            (Lines{"[state] ACCOUNT_METRICS accountId=\"A1\" current=Some(\"A1\") matches=true",
                   "[state] Metrics values: equity=Some(1000.0) bp=Some(12.5) openPl=None "
                   "dayRpl=Some(-3.0)"}));
  // Metrics for another account are reported without their values, though they are still cached
  // for A2.
  EXPECT_EQ(lines_of(event::AccountMetrics{m, "A2"}),
            (Lines{"[state] ACCOUNT_METRICS accountId=\"A2\" current=Some(\"A1\") matches=false"}));

  EXPECT_EQ(lines_of(event::AccountSwitched{"Q"}),
            (Lines{"[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=\"Q\"",
                   "[state] ACCOUNT_SWITCHED: account Q not found in accounts list"}));
  // A2 has to be listed again, or the switch below would end in the "not found" line.
  apply(state_, event::Accounts{{account("A1"), account("A2")}, account("A1")});
  // metrics_cached is true because of the A2 metrics sent earlier, even though A2 was not current
  // at the time.
  EXPECT_EQ(lines_of(event::AccountSwitched{"A2"}),
            (Lines{"[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=\"A2\"",
                   "[state] Switched to account A2, same=false, metrics_cached=true"}));
  EXPECT_EQ(lines_of(event::Accounts{{}, std::nullopt}),
            (Lines{"[state] ACCOUNTS: old_current=Some(\"A2\") new_current=None available=0",
                   "[state] Account changed — metrics_cached=false"}));
}

TEST_F(StateTrace, DataEvents) {
  Instrument with_fields = instrument("1", "AAPL");
  with_fields.additionalFields = std::map<std::string, std::string>{{"borrow", "ETB"}, {"x", "y"}};
  // One line per instrument. Optional values appear in debug form, so texts inside them are quoted
  // and an absent value reads None.
  EXPECT_EQ(lines_of(event::Instruments{{with_fields, instrument("2", std::nullopt)}}),
            (Lines{"[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"borrow\": "
                   "\"ETB\", \"x\": \"y\"})",
                   "[state] INSTRUMENT sym=None additionalFields=None"}));

  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = 1.5;
  q.last = 2;
  // The symbol stands bare here, while the prices are wrapped as optionals.
  EXPECT_EQ(lines_of(event::PriceUpdate{q}),
            (Lines{"[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=Some(2.0)"}));
  EXPECT_EQ(lines_of(event::ShortLocateDestinations{{"LOC1", "LOC2"}}),
            (Lines{"[state] SHORT_LOCATE_DESTINATIONS: [\"LOC1\", \"LOC2\"]"}));
  EXPECT_EQ(lines_of(event::ShortLocateUpdate{
                {"L1", "AAPL", "LOC1", std::nullopt, "t", 5, ShortLocateStatus::Quoted}}),
            (Lines{"[state] SHORT_LOCATE_UPDATE: id=L1 symbol=AAPL status=Quoted"}));
  EXPECT_EQ(lines_of(event::OrderRejection{"C1", "AAPL", "No shares"}),
            (Lines{"[state] ORDER_REJECTION: code=C1 symbol=AAPL reason=No shares"}));
  EXPECT_EQ(lines_of(event::DefaultRoutes{{{"A1", {{"ETF", "R2"}, {"STOCK", "SMART"}}}}}),
            (Lines{"[state] DEFAULT_ROUTES: {\"A1\": {\"ETF\": \"R2\", \"STOCK\": \"SMART\"}}"}));
  // Only the number of settings is traced, not the keys or values.
  EXPECT_EQ(lines_of(event::UserSettings{{{"a", "1"}, {"b", "2"}}}),
            (Lines{"[state] USER_SETTINGS: 2 keys"}));
  // These three events are expected to leave no trace line.
  EXPECT_EQ(lines_of(event::Orders{"A1", {}}), Lines{});
  EXPECT_EQ(lines_of(event::Positions{"A1", {}}), Lines{});
  EXPECT_EQ(lines_of(event::Tick{}), Lines{});
}

// Run in a child process by the test below (never on its own): applies one event, flips
// LARKDESK_DEBUG (unset <-> empty), applies another and writes the lines said to standard error.
TEST(StateTraceChild, DISABLED_AppliesEventsAndFlipsTheSwitch) {
  test::RecordingDiagnostics diag;
  AppState s;
  s.apply(event::AccountSwitched{"X1"}, diag);
  // The flip has to follow the first apply, which fixes the answer. If the variable were read on
  // each event, the second one would be traced in the opposite way.
  if (std::getenv("LARKDESK_DEBUG") != nullptr) {
    ::unsetenv("LARKDESK_DEBUG");
  } else {
    ::setenv("LARKDESK_DEBUG", "", 1);
  }
  s.apply(event::UserSettings{{{"k", "v"}}}, diag);
  (void)write_all(STDERR_FILENO, diag.text());
}

// An exit_status of -1 means that the child was not started or did not exit normally.
struct ChildResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

/// Runs this test program with `filter` and `debug` as LARKDESK_DEBUG (unset when absent).
ChildResult run_self(const std::string& filter, const std::optional<std::string>& debug) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The inherited switch is dropped so that only the wanted value counts. gtest takes its
    // options from GTEST_ variables, so a filter or sharding meant for the parent could otherwise
    // keep the child's test from running.
    if (entry.starts_with("LARKDESK_DEBUG=") || entry.starts_with("GTEST_")) continue;
    env_text.emplace_back(entry);
  }
  if (debug) env_text.push_back("LARKDESK_DEBUG=" + *debug);
  std::vector<char*> envp;
  // The pointers are taken only once env_text is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  // posix_spawn finds the end of the environment by this null pointer, as it does for argv.
  envp.push_back(nullptr);
  // The child test carries the DISABLED_ prefix, so it needs this flag as well as the filter.
  std::string arg0 = "core_tests", arg1 = "--gtest_also_run_disabled_tests",
              arg2 = "--gtest_filter=" + filter;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};

  ChildResult r;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they were added: the write ends become standard output and error,
  // then the child closes the read ends it has no use for.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = -1;
  // On Linux this path leads to the running program, so no install location has to be known.
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  // The parent's write ends are closed right after this. Were they left open, the pipes would
  // never report their end and the loop below would sit out its time limit.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc == 0) {
    // Both pipes are watched together: a child blocked on one full pipe would never finish if only
    // the other were being read.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    // Ends once both pipes are finished, or when 30 seconds pass without any event.
    while (open_count > 0 && ::poll(fds, 2, 30000) > 0) {
      for (int i = 0; i < 2; ++i) {
        // Testing for any event rather than POLLIN alone also catches a hang-up, for which the
        // read then returns 0.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          // End of file and a read error are treated alike. poll skips negative descriptors, so
          // the slot goes quiet, and the descriptor itself is closed through out_pipe or err_pipe
          // at the end.
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and is reported as -1.
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  return r;
}

TEST(StateTraceSwitch, SaidOnlyWhenTheSwitchWasOnAtFirstUse) {
  // The first two lines come from the unknown account X1, the third from the settings event that
  // the child applies after its flip.
  const std::string on =
      "[state] ACCOUNT_SWITCHED: old=None new=\"X1\"\n"
      "[state] ACCOUNT_SWITCHED: account X1 not found in accounts list\n"
      "[state] USER_SETTINGS: 1 keys\n";
  struct Case {
    const char* name;
    std::optional<std::string> debug;
    std::string err;
  };
  // With the switch on at the start, the third line must appear although the child has unset the
  // variable by then. Started unset, the child sets it to empty midway and must still stay silent.
  // A value that is not valid UTF-8 counts as off.
  const Case cases[] = {
      {"empty value", "", on},
      {"any value", "yes", on},
      {"unset, set later", std::nullopt, ""},
      {"invalid UTF-8", "\xFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_self("StateTraceChild.*", c.debug);
    // On failure the child's own gtest report, caught from its standard output, is shown.
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // Compared whole, so anything else written to standard error would fail the case too.
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace larkdesk
