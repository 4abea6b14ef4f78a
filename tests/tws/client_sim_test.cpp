// The TWS client against the gateway simulator over real loopback sockets: the handshake, every
// operation with what the client puts on the wire, the order life cycle, version gates, and
// failures (refusals, error replies, dropped and hostile replies, time limits, shutdown).
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "support/closed_port.hpp"
#include "support/gateway_sim.hpp"
#include "support/manual_clock.hpp"
#include "support/scenario_file.hpp"
#include "tws/client.hpp"
#include "tws/pipe_text.hpp"

namespace larkdesk::tws {
namespace {

using namespace std::chrono_literals;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;
using Strings = std::vector<std::string>;

// Generous bounds: tests wait for events, these only end a test that would otherwise hang.
TwsTimeouts fast() {
  // Fields not set here, the clock among them, keep their defaults. The short search gap keeps
  // tests that search more than once from waiting a second each time.
  TwsTimeouts t;
  t.connect = 5s;
  t.request = 5s;
  t.write = 2s;
  t.symbol_search_gap = 10ms;
  return t;
}

// The reference's placeOrder for LMT BUY 100 AAPL @ 150.25 DAY at 176, with id and account.
Strings reference_limit_order(int id, const std::string& account) {
  Strings f = test::pipes(
      "3|7|0|AAPL|STK||0.0|||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU123||0||1|0|0|0|0|0|0|0||"
      "0||||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0||||||||"
      "|0|0|0||||0|||");
  // Index 1 is the order id and index 23 the account, the two values that differ between otherwise
  // equal orders. Tests for other orders overwrite further fields of the result by index, such as
  // 16 for the action and 19 for the limit price.
  f[1] = std::to_string(id);
  f[23] = account;
  return f;
}

Order order(const std::string& action, double qty, const std::string& type,
            std::optional<double> lmt = std::nullopt) {
  // Without `lmt` the limit price stays unset, which goes out as an empty field and not as 0. The
  // fixed DAY and account match what the tests expect on the wire.
  Order o;
  o.action = action;
  o.total_quantity = qty;
  o.order_type = type;
  o.lmt_price = lmt;
  o.tif = "DAY";
  o.account = "DU1234567";
  return o;
}

std::shared_ptr<TwsClient> connect_to(const GatewaySim& sim, int client_id = 7,
                                      TwsTimeouts t = fast()) {
  // EXPECT is used because ASSERT cannot return from a function with a result. A failed connection
  // is recorded here and gives null, so callers must check the pointer before using it.
  auto c = TwsClient::connect(sim.address(), client_id, t);
  EXPECT_TRUE(c) << (c ? "" : c.error().text()) << "\n" << sim.stderr_text();
  return c ? *c : nullptr;
}

// Takes stream items until `n` arrived or the stream ended or 5 s passed.
template <typename T>
std::vector<T> take(Stream<T>& s, std::size_t n) {
  // next() has three outcomes: an error when the stream has ended, an empty value when nothing
  // came within 100 ms, or an item. The result may hold fewer than `n` items, so callers check its
  // size before indexing. The ending error is dropped here; a test that wants it calls next() once
  // more.
  std::vector<T> out;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    auto r = s.next(100ms);
    if (!r) break;
    if (*r)
      out.push_back(std::move(**r));
    else if (s.done())
      break;
  }
  return out;
}

// Order updates without the gateway's notices (they may arrive on the stream at any time).
std::vector<OrderUpdate> take_orders(Stream<OrderUpdate>& s, std::size_t n) {
  std::vector<OrderUpdate> out;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    auto r = s.next(100ms);
    if (!r) break;
    if (!*r) {
      // An empty value alone means a quiet 100 ms, so the loop goes on until the stream is done or
      // the 5 s are over.
      if (s.done()) break;
      continue;
    }
    // Notices and real errors share the type TwsMessage. Just the notices are dropped and not
    // counted towards `n`; an order's rejection, such as code 201, is kept.
    auto* m = std::get_if<TwsMessage>(&**r);
    if (m && m->is_notice()) continue;
    out.push_back(std::move(**r));
  }
  return out;
}

TEST(TwsGatewayAddress, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // The ports 0 and 65536 lie just outside the accepted range. An IPv6 host needs brackets, which
  // are removed from the parsed host: "[::1]:4001" gives "::1", while "::1:4002" is refused.
  const Case cases[] = {{"127.0.0.1:4002", true, "127.0.0.1", 4002},
                        {"localhost:7497", true, "localhost", 7497},
                        {"[::1]:4001", true, "::1", 4001},
                        {"127.0.0.1", false, "", 0},
                        {":4002", false, "", 0},
                        {"host:0", false, "", 0},
                        {"host:65536", false, "", 0},
                        {"host:-1", false, "", 0},
                        {"host:40x2", false, "", 0},
                        {"::1:4002", false, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = parse_gateway_address(c.text);
    // This has to be an ASSERT: the lines below read the error or the value according to c.ok, and
    // the wrong one would not be there.
    ASSERT_EQ(a.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(a.error().text(),
                std::string("bad gateway address \"") + c.text + "\": expected host:port");
      continue;
    }
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
}

TEST(ThreadedTwsClient, HandshakeOnTheWire) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim, 7);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server_version(), 176);
  EXPECT_EQ(c->connection_time(), "20250415 19:38:30 EST");
  EXPECT_EQ(c->client_id(), 7);
  EXPECT_TRUE(c->connected());
  auto lines = sim.log_lines();
  // At least two lines, not exactly two, as the test makes no claim about what is logged after the
  // greeting. The size is checked first because the next lines index the list.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "hello");
  EXPECT_EQ(lines[0]["text"], "v100..176");
  // Message 71 opens the session, and its third field is the client id given to connect_to.
  EXPECT_EQ(lines[1]["fields"], Strings({"71", "2", "7", ""}));
  // The counter starts at nextValidId and every taker gets its own id.
  EXPECT_EQ(c->next_order_id(), 1000);
  EXPECT_EQ(c->next_order_id(), 1001);
}

// Covers the calls that collect a whole reply before they return. After each one the simulator's
// log shows what was asked and, for the summary and the positions, that the client also cancelled
// the subscription behind it.
TEST(ThreadedTwsClient, SnapshotRequestsAndWhatTheySend) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);

  auto accounts = c->managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().text();
  EXPECT_EQ(*accounts, Strings({"DU1234567", "DU7654321", "U9876543"}));
  EXPECT_EQ(sim.messages(17), std::vector<Strings>({{"17", "1"}}));

  auto rows = c->account_summary("All", "NetLiquidation,BuyingPower,$LEDGER:ALL");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 14u);  // every row, the notices between them skipped
  EXPECT_EQ((*rows)[1], (AccountSummaryRow{"DU1234567", "NetLiquidation", "104512.37", "USD"}));
  // Summary values stay text, so one that is not a number passes through unchanged.
  EXPECT_EQ((*rows)[12],
            (AccountSummaryRow{"DU7654321", "NetLiquidation", "not available", "USD"}));
  // The client sends the cancel, message 63, without waiting for an answer, so the call can return
  // before the simulator has logged it. Reading the log without this wait would be a race.
  ASSERT_TRUE(sim.wait_for_messages(63));
  auto req = sim.messages(62);
  ASSERT_EQ(req.size(), 1u);
  // The client picks the request id, so the expected list copies it from the message itself. The
  // check that follows uses the same id, which ties the cancel to this request.
  EXPECT_EQ(req[0],
            Strings({"62", "1", req[0][2], "All", "NetLiquidation,BuyingPower,$LEDGER:ALL"}));
  EXPECT_EQ(sim.messages(63), std::vector<Strings>({{"63", "1", req[0][2]}}));

  auto positions = c->positions();
  ASSERT_TRUE(positions) << positions.error().text();
  ASSERT_EQ(positions->size(), 4u);
  const PositionRow& tsla = (*positions)[1];
  EXPECT_EQ(tsla.account, "DU1234567");
  EXPECT_EQ(tsla.contract.con_id, 76792991);
  EXPECT_EQ(tsla.contract.symbol, "TSLA");
  EXPECT_EQ(tsla.position, -50);
  EXPECT_EQ(tsla.avg_cost, 196.77);
  // A position of zero is still a row of the reply and must not be filtered out.
  EXPECT_EQ((*positions)[2].position, 0);
  EXPECT_EQ((*positions)[3].account, "DU7654321");
  EXPECT_EQ((*positions)[3].position, 10.5);
  // Message 64 is the cancel for the positions and is awaited for the same reason as 63. Neither
  // 61 nor 64 carries a request id.
  ASSERT_TRUE(sim.wait_for_messages(64));
  EXPECT_EQ(sim.messages(61), std::vector<Strings>({{"61", "1"}}));
  EXPECT_EQ(sim.messages(64), std::vector<Strings>({{"64", "1"}}));

  auto orders = c->all_open_orders();
  ASSERT_TRUE(orders) << orders.error().text();
  ASSERT_EQ(orders->size(), 6u);  // openOrder + orderStatus per order, notices skipped
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Alternative 0 of the variant is OpenOrder and 1 is OrderStatus, so rows 0, 2 and 4 are
    // orders and rows 1, 3 and 5 their statuses. The std::get calls below rely on that.
    EXPECT_EQ((*orders)[i].index(), i % 2);
  }
  const auto& first = std::get<OpenOrder>((*orders)[0]);
  EXPECT_EQ(first.order_id, 101);
  EXPECT_EQ(first.order.account, "DU1234567");
  EXPECT_EQ(first.order.lmt_price, 140.5);
  EXPECT_EQ(first.order_state.status, "Submitted");
  EXPECT_EQ(std::get<OpenOrder>((*orders)[2]).order.account, "DU7654321");
  EXPECT_EQ(std::get<OpenOrder>((*orders)[2]).order.tif, "GTC");
  const auto& partly = std::get<OrderStatus>((*orders)[5]);
  EXPECT_EQ(partly.order_id, 103);
  EXPECT_EQ(partly.filled, 4);
  EXPECT_EQ(partly.remaining, 6);
  EXPECT_EQ(partly.avg_fill_price, 260.01);
  EXPECT_EQ(sim.messages(16), std::vector<Strings>({{"16", "1"}}));
}

// The fills a gateway in Tokyo keeps: its greeting tells the client its zone; the reply holds the
// fills the filter lets through, their times written as the gateway writes them, and the
// commission reports, which name no request, go to the order updates.
TEST(ThreadedTwsClient, ExecutionsPassTheFilterAndTheGreetingTellsTheZone) {
  larkdesk::test::ScenarioFile tokyo(larkdesk::test::gateway_scenario(), [](nlohmann::json& j) {
    // The scenario's fixed greeting time is removed because a fixed day long past tells the client
    // no zone, as the next test shows.
    j.erase("connectionTime");
    j["timeZone"] = "Asia/Tokyo";
    auto fill = [](const char* id, const char* account, const char* at, const char* form) {
      nlohmann::json f = larkdesk::test::scenario_fill(id, 5, 600745656, account, "AAPL", "SLD", 40,
                                                       150.5, at, form);
      f["conId"] = 265598;
      return f;
    };
    // The times given are UTC, and the last argument selects how the fill's time is written in the
    // reply. With the filter below, e.01 falls out for being one second before 04:00:00 and e.03
    // for its account, which leaves e.02, e.04 and e.05.
    j["executions"] = {fill("e.01", "DU1234567", "20250415-03:59:59", "utc"),
                       fill("e.02", "DU1234567", "20250415-13:31:05", "utc"),
                       fill("e.03", "DU7654321", "20250415-13:32:00", "utc"),
                       fill("e.04", "DU1234567", "20250415-14:00:00", "zone"),
                       fill("e.05", "DU1234567", "20250415-15:00:00", "gateway")};
  });
  GatewaySim sim(GatewaySimOptions().with_scenario(tokyo.path));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->gateway_utc_offset(), std::chrono::minutes(9 * 60)) << c->connection_time();
  // The date, a space, the time and another space take 8 + 1 + 8 + 1 = 18 characters, so the zone
  // starts at index 18.
  EXPECT_EQ(c->connection_time().substr(18), "JST");
  // Opened ahead of the request, so that the commission reports sent along with the fills have a
  // stream to arrive on.
  auto updates = c->order_updates();
  ASSERT_TRUE(updates);

  ExecutionFilter filter;
  filter.account = "DU1234567";
  filter.time = "20250415-04:00:00";
  auto fills = c->executions(filter);
  ASSERT_TRUE(fills) << fills.error().text();
  ASSERT_EQ(fills->size(), 3u);
  const Execution& first = (*fills)[0];
  EXPECT_EQ(first.exec_id, "e.02");
  EXPECT_EQ(first.time, "20250415-13:31:05");
  EXPECT_EQ(first.order_id, 5);
  EXPECT_EQ(first.perm_id, 600745656);
  EXPECT_EQ(first.contract.symbol, "AAPL");
  EXPECT_EQ(first.side, "SLD");
  EXPECT_EQ(first.cum_qty, 40);
  EXPECT_EQ(first.avg_price, 150.5);
  // 14:00 UTC is 23:00 in Tokyo. The next fill, at 15:00 UTC, falls on midnight and so carries the
  // following day's date. Both texts are handed on as received, with their two spaces.
  EXPECT_EQ((*fills)[1].time, "20250415  23:00:00 Asia/Tokyo");
  EXPECT_EQ((*fills)[2].time, "20250416  00:00:00");
  auto req = sim.messages(7);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0],
            Strings({"7", "3", req[0][2], "0", "DU1234567", "20250415-04:00:00", "", "", "", ""}));
  auto commissions = take_orders(*updates, 3);
  // One report for each of the three fills that passed the filter, and none for the two held back.
  ASSERT_EQ(commissions.size(), 3u);
  EXPECT_EQ(std::get<CommissionReport>(commissions[0]).exec_id, "e.02");

  // An unfiltered request gets all five.
  auto all = c->executions({});
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->size(), 5u);
}

TEST(ThreadedTwsClient, RefusedExecutionsRequestFailsWithTheReply) {
  // The number after the colon is the message id of the request that fails, here 7, the request
  // for executions.
  GatewaySim sim(GatewaySimOptions().with_fail("error-reply:7"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  // The demo's greeting is a fixed day long past: it tells no zone.
  EXPECT_EQ(c->gateway_utc_offset(), std::nullopt);
  auto fills = c->executions({});
  ASSERT_FALSE(fills);
  EXPECT_EQ(fills.error().text(),
            "TWS error 321: Error validating request.-'bW' : cause - simulated failure");
  // The refusal belongs to one request, so the session must survive it.
  EXPECT_TRUE(c->connected());
}

// IB allows one symbol search per second: a second search waits out the gap after the first,
// also when two threads search at once.
TEST(ThreadedTwsClient, SymbolSearchesKeepTheirGap) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  TwsTimeouts t = fast();
  // Much longer than the gap of fast(), so that a missing wait shows clearly in the measured time.
  t.symbol_search_gap = 300ms;
  auto c = connect_to(sim, 7, t);
  ASSERT_TRUE(c);

  const auto start = std::chrono::steady_clock::now();
  // Either thread may search first; the test does not depend on which. The third search starts
  // after both have finished.
  auto other = std::async(std::launch::async, [&] { return c->matching_symbols("MSF"); });
  auto first = c->matching_symbols("AAP");
  auto second = other.get();
  auto third = c->matching_symbols("GOO");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(sim.messages(81).size(), 3u);
  // Three searches have two gaps between them, so at least 600 ms must pass. There is no upper
  // bound, as a slow machine may take longer.
  EXPECT_GE(took, 2 * t.symbol_search_gap);
}

// Both lookups carry a request id chosen by the client, at index 1 in message 81 and at index 2 in
// message 9, and the expected messages take it from the logged one.
TEST(ThreadedTwsClient, SymbolSearchAndContractDetails) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);

  auto samples = c->matching_symbols("AAP");
  ASSERT_TRUE(samples) << samples.error().text();
  ASSERT_EQ(samples->size(), 2u);
  EXPECT_EQ((*samples)[0].contract.symbol, "AAPL");
  EXPECT_EQ((*samples)[0].contract.con_id, 265598);
  EXPECT_EQ((*samples)[0].contract.description, "APPLE INC");
  EXPECT_EQ((*samples)[0].contract.exchange, "SMART");
  EXPECT_EQ((*samples)[0].derivative_sec_types, Strings({"OPT", "WAR", "CFD"}));
  EXPECT_EQ((*samples)[1].contract.currency, "USD");
  // A sample without a description gives empty text and still counts as a result.
  EXPECT_EQ((*samples)[1].contract.description, "");
  auto search = sim.messages(81);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0], Strings({"81", search[0][1], "AAP"}));

  auto details = c->contract_details(stock_contract("AAPL"));
  ASSERT_TRUE(details) << details.error().text();
  ASSERT_EQ(details->size(), 1u);
  EXPECT_EQ((*details)[0].contract.con_id, 265598);
  EXPECT_EQ((*details)[0].long_name, "APPLE INC");
  EXPECT_EQ((*details)[0].min_tick, 0.01);
  EXPECT_EQ((*details)[0].trading_hours, "20250415:0400-20250415:2000;20250416:0400-20250416:2000");
  auto sent = sim.messages(9);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(test::pipes(sent[0]), "9|8|" + sent[0][2] + "|0|AAPL|STK||0.0|||SMART||USD|||0||||");

  // Sparse details are no error: the missing tick size reads as 0 and the missing texts as empty.
  auto odd = c->contract_details(stock_contract("ODD"));
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_EQ((*odd)[0].min_tick, 0);
  EXPECT_EQ((*odd)[0].contract.multiplier, "");
  EXPECT_EQ((*odd)[0].trading_hours, "");

  // An unknown symbol is reported as an error with the gateway's code and text, not as an empty
  // list, and the connection stays open.
  auto unknown = c->contract_details(stock_contract("ZZZZ"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(),
            "TWS error 200: No security definition has been found for the request");
  EXPECT_TRUE(c->connected());
}

TEST(ThreadedTwsClient, PlacedOrderLifeCycleAndItsBytes) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  // place_order only reports that the order was sent. What happens to it arrives on this stream,
  // which is therefore opened first.
  auto updates = c->order_updates();
  ASSERT_TRUE(updates);

  int id = c->next_order_id();
  ASSERT_TRUE(c->place_order(id, stock_contract("AAPL"), order("BUY", 100, "LMT", 150.25)));
  // The seven updates are the open order, its statuses PreSubmitted and Submitted, the execution,
  // the status Filled, the open order again and the commission report. The indexes below depend on
  // this order.
  auto got = take_orders(*updates, 7);
  ASSERT_EQ(got.size(), 7u);
  // std::get throws when the update is of another type, which gtest reports as a failure of the
  // test.
  auto status = [&](std::size_t i) { return std::get<OrderStatus>(got[i]); };
  EXPECT_EQ(std::get<OpenOrder>(got[0]).order_state.status, "PreSubmitted");
  EXPECT_EQ(std::get<OpenOrder>(got[0]).order_id, id);
  EXPECT_EQ(status(1).status, "PreSubmitted");
  EXPECT_EQ(status(2).status, "Submitted");
  EXPECT_EQ(std::get<Execution>(got[3]).shares, 100);
  EXPECT_EQ(std::get<Execution>(got[3]).side, "BOT");
  EXPECT_EQ(status(4).status, "Filled");
  EXPECT_EQ(status(4).filled, 100);
  EXPECT_EQ(status(4).remaining, 0);
  EXPECT_EQ(status(4).avg_fill_price, 150.25);
  EXPECT_EQ(std::get<OpenOrder>(got[5]).order_state.status, "Filled");
  // The execution id is what links a commission report to its fill.
  EXPECT_EQ(std::get<CommissionReport>(got[6]).exec_id, std::get<Execution>(got[3]).exec_id);
  // An absent profit figure must stay absent; 0 would read as a trade that broke even.
  EXPECT_EQ(std::get<CommissionReport>(got[6]).realized_pnl, std::nullopt);

  // The bytes: exactly the reference layout of a plain stock order.
  auto sent = sim.messages(3);
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole list also catches a field that is missing, added or shifted, which checks
  // on single fields could miss.
  EXPECT_EQ(sent[0], reference_limit_order(id, "DU1234567"));

  // A market order differs in the order type and the empty limit price.
  int id2 = c->next_order_id();
  ASSERT_TRUE(c->place_order(id2, stock_contract("TSLA"), order("SELL", 10, "MKT")));
  auto got2 = take_orders(*updates, 7);
  ASSERT_EQ(got2.size(), 7u);
  EXPECT_EQ(std::get<OrderStatus>(got2[4]).avg_fill_price, 250);
  EXPECT_EQ(std::get<Execution>(got2[3]).side, "SLD");
  // The second argument is the number of messages to wait for: this is the second order, and the
  // log still holds the first one.
  ASSERT_TRUE(sim.wait_for_messages(3, 2));
  Strings mkt = reference_limit_order(id2, "DU1234567");
  mkt[3] = "TSLA";
  mkt[16] = "SELL";
  mkt[17] = "10";
  mkt[18] = "MKT";
  mkt[19] = "";
  EXPECT_EQ(sim.messages(3)[1], mkt);

  // A rejected order: the error for its id and a cancelled status reach the update stream.
  int id3 = c->next_order_id();
  // The call succeeds although the order will be rejected, because sending worked; the refusal
  // comes later, as an update.
  ASSERT_TRUE(c->place_order(id3, stock_contract("AMC"), order("SELL", 5, "MKT")));
  auto got3 = take_orders(*updates, 2);
  ASSERT_EQ(got3.size(), 2u);
  // The error carries the order's own id, which lets a reader of the shared stream tell whose
  // rejection it is.
  EXPECT_EQ(std::get<TwsMessage>(got3[0]).id, id3);
  EXPECT_EQ(std::get<TwsMessage>(got3[0]).code, 201);
  EXPECT_EQ(std::get<OrderStatus>(got3[1]).status, "Cancelled");
}

TEST(ThreadedTwsClient, CancelStreamsEndAtTheGatewaysAnswer) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);

  auto s = c->cancel_order(101);
  ASSERT_TRUE(s) << s.error().text();
  // Asks for more than the two expected items, so that the size check also proves that the stream
  // stops by itself.
  auto items = take(*s, 5);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<OrderStatus>(items[0]).status, "Cancelled");
  EXPECT_EQ(std::get<TwsMessage>(items[1]).code, 202);
  auto end = s->next(1s);
  ASSERT_FALSE(end);
  // Code 202 appears twice: first as an ordinary item, then as the error that ends the stream.
  // That error comes again on a further next(), which is why it can still be read after take().
  EXPECT_EQ(end.error().text(), "TWS error 202: Order Canceled - reason:");
  EXPECT_TRUE(s->done());
  // The trailing empty field belongs to the layout of newer servers; the test of the oldest
  // version expects the message without it.
  EXPECT_EQ(sim.messages(4), std::vector<Strings>({{"4", "1", "101", ""}}));

  // An order TWS does not know: the rejection ends the stream at once.
  auto unknown = c->cancel_order(555);
  // As with placing, success here means that the request went out. The answer follows on the
  // stream, once as an item and once as its end.
  ASSERT_TRUE(unknown);
  auto first = unknown->next(5s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(std::get<TwsMessage>(**first).code, 10147);
  auto rejected = unknown->next(5s);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().text(),
            "TWS error 10147: OrderId 555 that needs to be cancelled is not found.");
}

TEST(ThreadedTwsClient, PnlStreamEndsWhenTheClientIsDropped) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  auto pnl = c->pnl("DU1234567");
  ASSERT_TRUE(pnl) << pnl.error().text();
  auto updates = c->order_updates();
  ASSERT_TRUE(updates);
  auto got = take(*pnl, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Pnl{125.5, -40.25, 0.0}));
  // The first update reports a realized profit of 0.0 and the second reports none, and the two
  // must not be confused.
  EXPECT_EQ(got[1], (Pnl{130.75, -35, std::nullopt}));
  auto sent = sim.messages(92);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Strings({"92", sent[0][1], "DU1234567", ""}));

  // A reader blocked on the stream returns once the last client reference goes.
  auto blocked = std::async(std::launch::async, [&] { return pnl->next(30s); });
  auto blocked_updates = std::async(std::launch::async, [&] {
    for (;;) {  // past the notices queued since the stream opened
      auto r = updates->next(30s);
      // Returns on the first error or timeout; items are passed over. The EXPECT_FALSE on the
      // future's value then requires an error.
      if (!r || !*r) return r;
    }
  });
  // `c` holds the last reference even though both streams are still open: a stream must not keep
  // its client alive, or the blocked readers would not be released.
  c.reset();
  auto r = blocked.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "TWS connection closed");
  EXPECT_FALSE(blocked_updates.get());
  EXPECT_TRUE(pnl->done());
}

TEST(ThreadedTwsClient, DroppingThePnlStreamCancelsIt) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  std::string req_id;
  {
    auto pnl = c->pnl("DU1234567");
    ASSERT_TRUE(pnl);
    ASSERT_EQ(take(*pnl, 1).size(), 1u);
    // Once the first item has arrived, the simulator must have received and logged the request, so
    // at(0) finds it. The id is kept because the cancel has to name the same one.
    req_id = sim.messages(92).at(0)[1];
  }
  // The stream left its scope just above, and its destructor sends the cancel. Nothing answers
  // that message, so the log is polled for it.
  ASSERT_TRUE(sim.wait_for_messages(93));
  EXPECT_EQ(sim.messages(93), std::vector<Strings>({{"93", req_id}}));
}

TEST(ThreadedTwsClient, OldestSupportedVersionUsesItsLayouts) {
  // Repeats the main operations against the lowest version the client accepts. Replies then lack
  // later fields and requests must leave them out; sending or expecting one too many would shift
  // whatever comes after it.
  GatewaySim sim(GatewaySimOptions().with_server_version(kMinServerVersion));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server_version(), kMinServerVersion);

  auto orders = c->all_open_orders();  // openOrder without the fields of 170
  ASSERT_TRUE(orders) << orders.error().text();
  EXPECT_EQ(orders->size(), 6u);
  auto samples = c->matching_symbols("AAP");  // no description before 176
  ASSERT_TRUE(samples) << samples.error().text();
  ASSERT_EQ(samples->size(), 2u);
  EXPECT_EQ((*samples)[0].contract.description, "");
  EXPECT_EQ((*samples)[0].derivative_sec_types.size(), 3u);
  auto details = c->contract_details(stock_contract("AAPL"));
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_EQ(details->size(), 1u);
  auto unknown = c->contract_details(stock_contract("ZZZZ"));  // error without the JSON field
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(),
            "TWS error 200: No security definition has been found for the request");
  EXPECT_TRUE(c->connected());
  // One empty field fewer at the end than the same request has at version 176.
  EXPECT_EQ(test::pipes(sim.messages(9).at(0)),
            "9|8|" + sim.messages(9).at(0)[2] + "|0|AAPL|STK||0.0|||SMART||USD|||0|||");

  auto updates = c->order_updates();
  ASSERT_TRUE(updates);
  int id = c->next_order_id();
  ASSERT_TRUE(c->place_order(id, stock_contract("AAPL"), order("BUY", 100, "LMT", 150.25)));
  auto got = take_orders(*updates, 7);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(std::get<OrderStatus>(got[4]).status, "Filled");
  Strings expected = reference_limit_order(id, "DU1234567");
  expected.resize(113);  // no advancedErrorOverride (166) nor manualOrderTime (169)
  EXPECT_EQ(sim.messages(3).at(0), expected);

  auto cancel = c->cancel_order(102);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(take(*cancel, 2).size(), 2u);
  // Three fields here, against four at version 176.
  EXPECT_EQ(sim.messages(4).at(0), Strings({"4", "1", "102"}));
}

TEST(ThreadedTwsClient, RefusesGatewaysOutsideItsVersions) {
  // The accepted range is 164 to 176, so 163 and 177 are its nearest neighbours outside. The
  // client's hello offers v100..176, which includes 163, so the refusal has to come from the
  // client's own check of the answer.
  for (int v : {163, 177, 187}) {
    SCOPED_TRACE(v);
    GatewaySim sim(GatewaySimOptions().with_answer_version(v));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto c = TwsClient::connect(sim.address(), 7, fast());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "TWS/Gateway answered server version " + std::to_string(v) +
                                    "; this client supports server versions 164 to 176");
    // The cause lets a caller tell this refusal from a network failure without reading the text.
    EXPECT_EQ(c.error().cause(), ErrorCause::Unsupported);
  }
}

TEST(ThreadedTwsClient, ConnectFailures) {
  struct Case {
    const char* name;
    const char* fail;
    const char* error;
    ErrorCause cause;
  };
  // Each case breaks the start of the session at a different point and expects its own cause, so
  // that a caller can tell a closed connection from a client id already in use.
  const Case cases[] = {
      {"refused by the gateway", "refuse-connection", "connection reset", ErrorCause::Closed},
      {"closed during the handshake", "close-during-handshake",
       "connection reset: TWS/Gateway closed the connection during the handshake",
       ErrorCause::Closed},
      {"client id in use", "duplicate-client-id",
       "TWS error 326: Unable to connect as the client id is already in use. Retry with a unique "
       "client id.",
       ErrorCause::InUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(GatewaySimOptions().with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto r = TwsClient::connect(sim.address(), 7, fast());
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix, so more text may follow the expected words.
    EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
    EXPECT_EQ(r.error().cause(), c.cause);
  }

  // A gateway that never answers the hello: the connect limit ends the wait.
  {
    GatewaySim sim(GatewaySimOptions().with_fail("silent-handshake"));
    ASSERT_TRUE(sim.running()) << sim.error();
    TwsTimeouts t = fast();
    // Only the connect limit is shortened, and the message must quote it in milliseconds.
    t.connect = 200ms;
    auto r = TwsClient::connect(sim.address(), 7, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TWS/Gateway did not answer the handshake within 200 ms");
    EXPECT_EQ(r.error().cause(), ErrorCause::TimedOut);
  }

  // An error for no request ahead of the accounts and the next id: the session still starts.
  {
    GatewaySim sim(GatewaySimOptions().with_fail("error-before-ready"));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto r = TwsClient::connect(sim.address(), 7, fast());
    // The early error names no request, so it must not be taken for a refusal of the session. The
    // accounts that come after it must still be there.
    ASSERT_TRUE(r) << r.error().text();
    auto accounts = (*r)->managed_accounts();
    ASSERT_TRUE(accounts) << accounts.error().text();
    EXPECT_FALSE(accounts->empty());
  }

  // Nothing listening: the system's own text.
  int port = larkdesk::test::closed_port();
  // Zero means that no closed port was found, and the test could not go on.
  ASSERT_NE(port, 0);
  auto refused = TwsClient::connect("127.0.0.1:" + std::to_string(port), 7, fast());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Connection refused");
  EXPECT_EQ(refused.error().cause(), ErrorCause::Refused);

  // A second connection with a client id in use is turned away by the gateway.
  GatewaySim sim;
  ASSERT_TRUE(sim.running());
  // `first` must stay alive until the end, since its session is what keeps client id 9 in use.
  auto first = connect_to(sim, 9);
  ASSERT_TRUE(first);
  auto second = TwsClient::connect(sim.address(), 9, fast());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text().rfind("TWS error 326:", 0), 0u);
  // Turning the second client away must leave the first one working.
  EXPECT_TRUE(first->managed_accounts());
}

TEST(ThreadedTwsClient, ErrorRepliesEndTheirRequestOnly) {
  // Both failures are active at once: 62 is the account summary and 81 the symbol search. The
  // positions request has none and must still return its four rows.
  GatewaySim sim(GatewaySimOptions().with_fail("error-reply:62").with_fail("error-reply:81"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  auto summary = c->account_summary("All", "NetLiquidation");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().text(),
            "TWS error 321: Error validating request.-'bW' : cause - simulated failure");
  EXPECT_FALSE(c->matching_symbols("AAP"));
  auto positions = c->positions();
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->size(), 4u);
}

TEST(ThreadedTwsClient, BrokenRepliesCloseTheConnectionWithTheirReason) {
  struct Case {
    const char* fail;
    std::string error;
  };
  // The failures all strike the reply to request 17, so the handshake passes and the accounts call
  // is the one that meets them. The oversized frame is one byte over the limit: 16777215 + 1 =
  // 16777216.
  const Case cases[] = {
      {"drop-mid-reply:17", "TWS connection closed in the middle of a frame ("},
      {"oversized-frame:17", "TWS sent a frame of 16777216 bytes, more than the limit of 16777215"},
      {"garbage-id:17", "TWS sent a message whose id is not a number: \"x15\""},
      {"bad-number:17",
       "bad managedAccounts message from TWS: field 1 (version) is not a number: \"abc\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fail);
    GatewaySim sim(GatewaySimOptions().with_fail(k.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    auto c = connect_to(sim);
    ASSERT_TRUE(c);
    auto updates = c->order_updates();
    ASSERT_TRUE(updates);
    auto r = c->managed_accounts();
    ASSERT_FALSE(r);
    // A prefix is compared because the first case goes on with details that the table leaves open.
    EXPECT_EQ(r.error().text().rfind(k.error, 0), 0u) << r.error().text();
    EXPECT_FALSE(c->connected());
    ASSERT_TRUE(c->close_reason());
    // After a broken frame the bytes that follow can no longer be trusted to line up, so the whole
    // connection is given up. The caller, close_reason() and the open streams must all name the
    // same reason.
    EXPECT_EQ(c->close_reason()->text(), r.error().text());
    // Every open stream ended with the same reason; later requests fail at once.
    auto u = updates->next(5s);
    while (u && *u) u = updates->next(5s);  // the notices queued before the failure
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().text(), r.error().text());
    EXPECT_FALSE(c->positions());
    // Placing an order on a closed connection must fail and not pretend that the order was sent.
    EXPECT_FALSE(c->place_order(1, stock_contract("AAPL"), order("BUY", 1, "MKT")));
  }
}

TEST(ThreadedTwsClient, DroppedMultiRowReplyEndsTheRequest) {
  GatewaySim sim(GatewaySimOptions().with_fail("drop-mid-reply:61"));
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  auto r = c->positions();
  // The rows read before the drop are not handed out as a result: a shortened list of positions
  // would look like a complete one.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("TWS connection closed in the middle of a frame", 0), 0u)
      << r.error().text();
  // Kept apart from the call's own result, so that a later caller can see that a request was left
  // without its full answer.
  ASSERT_TRUE(c->unanswered_reason());
  EXPECT_EQ(c->unanswered_reason()->text(), r.error().text());
}

TEST(ThreadedTwsClient, UnansweredRequestEndsAtItsTimeLimit) {
  GatewaySim sim(GatewaySimOptions().with_fail("silent:61"));
  ASSERT_TRUE(sim.running()) << sim.error();
  TwsTimeouts t = fast();
  // The connect limit stays at 5 s, so the handshake is not hurried by this.
  t.request = 200ms;
  auto c = connect_to(sim, 7, t);
  ASSERT_TRUE(c);
  auto r = c->positions();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "TWS did not finish the positions reply within 200 ms");
  ASSERT_TRUE(c->unanswered_reason());
  EXPECT_EQ(c->unanswered_reason()->text(), r.error().text());
  // The connection stays usable, and a reply that ends in time clears the doubt.
  auto accounts = c->managed_accounts();
  EXPECT_TRUE(accounts) << accounts.error().text();
  // The accounts reply that has just completed is what resets the reason set by the positions
  // request.
  EXPECT_FALSE(c->unanswered_reason());
}

// The time limit is one for the whole reply: bytes that keep coming, one at a time, do not
// extend it (the dripped positions reply would take most of a minute).
TEST(ThreadedTwsClient, DrippedReplyEndsAtItsTimeLimit) {
  GatewaySim sim(GatewaySimOptions().with_fail("drip:61"));
  ASSERT_TRUE(sim.running()) << sim.error();
  TwsTimeouts t = fast();
  t.request = 500ms;
  auto c = connect_to(sim, 7, t);
  ASSERT_TRUE(c);
  auto start = std::chrono::steady_clock::now();
  auto r = c->positions();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "TWS did not finish the positions reply within 500 ms");
  // Wide enough for a slow machine at a limit of 500 ms, yet far below the time the dripped reply
  // needs, so a limit that restarts with each byte would fail here.
  EXPECT_LT(took, 3s);
  ASSERT_TRUE(c->unanswered_reason());
  EXPECT_EQ(c->unanswered_reason()->text(), r.error().text());
}

// The program's own limits (20 s for the handshake, 30 s for a reply) run on the client's clock:
// a test's clock ends them when it passes them, neither sooner nor after waiting them out.
TEST(ThreadedTwsClient, TimeLimitsRunOnTheClientsClock) {
  // Time on this clock moves only by advance(), so limits of 20 s and 30 s can be tested without
  // waiting for them.
  larkdesk::test::ManualClock clock;
  TwsTimeouts t;
  t.clock = &clock;
  // Runs `call` aside; once it blocks, moves the clock to just short of `limit`, then past it.
  auto at_limit = [&](auto call, Clock::Duration limit) {
    // The count is taken before the call starts. Taken afterwards, it could already include the
    // call's first look, and the wait below might then miss it.
    const long looks = clock.blocked_looks();
    auto done = std::async(std::launch::async, call);
    clock.wait_for_blocked_looks_after(looks);
    clock.advance(limit - 1s);
    // The clock now stands one second short, at 19 s for a limit of 20 s. The 200 ms are real
    // time, in which a limit that fires too soon would show.
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout) << "ended before its limit";
    // Brings the total to exactly `limit`, where the wait must already end.
    clock.advance(1s);
    bool in_time = done.wait_for(5s) == std::future_status::ready;
    // Without this extra hour, done.get() could block for good on a call that missed its limit.
    if (!in_time) clock.advance(1h);  // so that a failing run still ends
    EXPECT_TRUE(in_time) << "still waiting once the clock passed its limit";
    return done.get();
  };
  {
    GatewaySim sim(GatewaySimOptions().with_fail("silent-handshake"));
    ASSERT_TRUE(sim.running()) << sim.error();
    // `t` keeps the default limits, which the expected text confirms as 20000 ms.
    auto r = at_limit([&] { return TwsClient::connect(sim.address(), 7, t); }, 20s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TWS/Gateway did not answer the handshake within 20000 ms");
  }
  {
    GatewaySim sim(GatewaySimOptions().with_fail("silent:61"));
    ASSERT_TRUE(sim.running()) << sim.error();
    // The clock stands still while this handshake runs, so its limit cannot pass. The 20 s added
    // in the first block do not count either, as a limit starts with its own call.
    auto c = connect_to(sim, 7, t);
    ASSERT_TRUE(c);
    auto r = at_limit([&] { return c->positions(); }, 30s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TWS did not finish the positions reply within 30000 ms");
  }
}

// Error 1100 ends the replies waiting for IB's data at once, not at their time limit, while the
// connection itself stays open.
TEST(ThreadedTwsClient, LostConnectivityEndsTheWaitingReply) {
  GatewaySim sim(GatewaySimOptions().with_fail("connectivity-lost:61"));
  ASSERT_TRUE(sim.running()) << sim.error();
  TwsTimeouts t = fast();
  // If the call ended by its time limit, the error would name 10000 ms, so the text compared below
  // proves that error 1100 ended it.
  t.request = 10s;
  auto c = connect_to(sim, 7, t);
  ASSERT_TRUE(c);
  auto r = c->positions();
  ASSERT_FALSE(r);
  const std::string lost =
      "TWS error 1100: Connectivity between IB and Trader Workstation has been lost.";
  EXPECT_EQ(r.error().text(), lost);
  EXPECT_TRUE(c->connected());
  // The request did not get its full answer, so the doubt is recorded here just as after a
  // timeout.
  ASSERT_TRUE(c->unanswered_reason());
  EXPECT_EQ(c->unanswered_reason()->text(), lost);
}

// Runs four placers, a positions request and a summary request at once on one client, to show that
// ids are not handed out twice and that replies do not mix.
TEST(ThreadedTwsClient, ConcurrentCallersGetDistinctOrderIdsAndTheirOwnReplies) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  auto c = connect_to(sim);
  ASSERT_TRUE(c);
  auto updates = c->order_updates();
  ASSERT_TRUE(updates);
  std::vector<std::future<int>> placers;
  for (int i = 0; i < 4; ++i)
    placers.push_back(std::async(std::launch::async, [&] {
      int id = c->next_order_id();
      EXPECT_TRUE(c->place_order(id, stock_contract("MSFT"), order("BUY", 1, "LMT", 400)));
      return id;
    }));
  auto positions = std::async(std::launch::async, [&] { return c->positions(); });
  auto summary = std::async(std::launch::async, [&] { return c->account_summary("All", "X"); });
  std::set<int> ids;
  for (auto& p : placers) ids.insert(p.get());
  // A set drops duplicates, so its size is 4 only if the four ids differ.
  EXPECT_EQ(ids.size(), 4u);
  auto pos = positions.get();
  ASSERT_TRUE(pos);
  // Four positions and fourteen summary rows are the counts the calls give on their own; a row
  // delivered to the wrong request would change them.
  EXPECT_EQ(pos->size(), 4u);
  auto sum = summary.get();
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->size(), 14u);
  // Each order: openOrder and two statuses (the limit is below the price, so no fill).
  auto got = take_orders(*updates, 12);
  // Four orders with three updates each make 12. Their order across the placers is not fixed, so
  // just the number is checked.
  EXPECT_EQ(got.size(), 12u);
}

}  // namespace
}  // namespace larkdesk::tws
