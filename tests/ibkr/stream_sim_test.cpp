// The reader threads of an Interactive Brokers stream against the gateway simulator, on a
// manual clock: order updates, position polls, P&L metrics, and how each thread ends (shutdown
// flag, dropped receiver, closed connection). Every suite here is threaded.

#include <gtest/gtest.h>

#include <thread>

#include "ibkr/handle.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/streamer.hpp"
#include "ibkr_sim.hpp"
#include "support/manual_clock.hpp"
#include "support/scenario_file.hpp"

namespace larkdesk::ibkr {
namespace {

using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;
using larkdesk::test::ManualClock;

struct Session {
  std::shared_ptr<IbkrHandle> handle;
  std::optional<EventStream> stream;  // empty when connect or the start failed
};

// Connects to `sim` and starts a stream as connect does, with the handle and the readers on
// `clock` and their lines in `recorded`. The TWS client keeps the real clock: only real time
// moves its socket waits.
Session start_session(const GatewaySim& sim, ManualClock& clock, test::RecordedEnv& recorded) {
  auto client = tws::TwsClient::connect(sim.address(), 7, test::fast_options(recorded).timeouts);
  EXPECT_TRUE(client) << client.error().text();
  if (!client) return {};
  auto updates = (*client)->order_updates();
  auto pnl = (*client)->pnl("DU1234567", "");
  EXPECT_TRUE(updates && pnl);
  if (!updates || !pnl) return {};
  Session out{
      std::make_shared<IbkrHandle>(std::make_shared<std::atomic<bool>>(false), std::move(*client),
                                   "DU1234567", std::chrono::seconds(5), Env{clock, recorded.diag}),
      std::nullopt};
  StreamTimings timings;
  timings.clock = &clock;
  auto stream = IbkrStreamer(std::move(*updates), std::move(*pnl), out.handle, timings).start();
  EXPECT_TRUE(stream) << stream.error().to_string();
  if (stream) out.stream.emplace(std::move(*stream));
  return out;
}

// Takes events until `done(events)` holds, the channel closes or 10 s of real time pass. While
// nothing arrives the manual clock moves on by `step`, so sleeping readers wake.
template <typename Done>
std::vector<BrokerEvent> pump(EventReceiver& rx, ManualClock& clock, Done done,
                              Clock::Duration step = std::chrono::milliseconds(100),
                              bool* closed = nullptr) {
  std::vector<BrokerEvent> events;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end && !done(events)) {
    std::optional<BrokerEvent> e;
    auto st = rx.recv_until(real_clock(),
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(2), e);
    if (st == RecvStatus::Ok) {
      events.push_back(std::move(*e));
    } else if (st == RecvStatus::Closed) {
      if (closed) *closed = true;
      break;
    } else {
      clock.advance(step);
    }
  }
  return events;
}

// Takes events, moving the clock a second on while none arrive, until the channel closes or
// 10 s of real time pass; then joins the reader. Returns whether the channel closed.
bool drain_until_closed(EventStream& stream, ManualClock& clock) {
  bool closed = false;
  pump(
      stream.events, clock, [](const auto&) { return false; }, std::chrono::seconds(1), &closed);
  stream.reader.join();
  return closed;
}

// Disconnects, then drains the stream as drain_until_closed does; `err` (if given) receives
// the lines said meanwhile.
bool disconnect_and_drain(Session& s, ManualClock& clock, const test::RecordedEnv& recorded,
                          std::string* err = nullptr) {
  std::size_t first = recorded.diag.lines().size();
  s.handle->disconnect();
  bool closed = drain_until_closed(*s.stream, clock);
  if (err) *err = recorded.diag.text(first);
  return closed;
}

// The Orders events about order `id`, in arrival order.
std::vector<event::Orders> orders_about(const std::vector<BrokerEvent>& events,
                                        const std::string& id) {
  std::vector<event::Orders> out;
  for (const auto& e : events)
    if (const auto* o = std::get_if<event::Orders>(&e))
      if (o->orders.size() == 1 && o->orders[0].orderId == id) out.push_back(*o);
  return out;
}

bool has_status(const std::vector<BrokerEvent>& events, const std::string& id,
                const std::string& status) {
  for (const auto& o : orders_about(events, id))
    if (o.orders[0].status == status) return true;
  return false;
}

TEST(ThreadedIbkrStream, OrderUpdatesFollowAnOrder) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  ManualClock clock(ManualClock::Mode::Wait);
  test::RecordedEnv recorded;
  Session s = start_session(sim, clock, recorded);
  ASSERT_TRUE(s.stream);

  // A working order known from before the stream: its cancel status alone makes no event.
  ASSERT_TRUE(s.handle->cancel_order("", "101"));
  ASSERT_TRUE(s.handle->place_order("AAPL", "BUY", 5, "MARKET", {}, {}, "DAY", {}, {}));
  auto events = pump(s.stream->events, clock,
                     [](const auto& ev) { return has_status(ev, "1000", "FILLED"); });
  EXPECT_TRUE(orders_about(events, "101").empty());
  auto updates = orders_about(events, "1000");
  ASSERT_GE(updates.size(), 3u);
  for (const auto& u : updates) EXPECT_EQ(u.account_id, "DU1234567");
  const Order& first = updates.front().orders[0];
  EXPECT_EQ(first.status, "PENDING");
  EXPECT_FALSE(first.filledQuantity);
  EXPECT_FALSE(first.remainingQuantity);
  EXPECT_EQ(first.quantity, 5);
  EXPECT_EQ(first.side, "BUY");
  EXPECT_EQ(first.type, "MARKET");
  const Order& second = updates[1].orders[0];
  EXPECT_EQ(second.filledQuantity, 0);
  EXPECT_EQ(second.remainingQuantity, 5);
  EXPECT_FALSE(second.averagePrice);
  bool filled = false;
  for (const auto& u : updates)
    if (u.orders[0].status == "FILLED") {
      filled = true;
      EXPECT_EQ(u.orders[0].averagePrice, 150.25);
      EXPECT_EQ(u.orders[0].filledQuantity, 5);
    }
  EXPECT_TRUE(filled);

  // After a switch the events carry the new account; the order keeps its own.
  ASSERT_TRUE(s.handle->place_order("AAPL", "BUY", 1, "LIMIT", 1.0, {}, "DAY", {}, {}));
  events = pump(s.stream->events, clock,
                [](const auto& ev) { return has_status(ev, "1001", "WORKING"); });
  ASSERT_TRUE(s.handle->switch_account("DU7654321"));
  ASSERT_TRUE(s.handle->cancel_order("", "1001"));
  events = pump(s.stream->events, clock,
                [](const auto& ev) { return has_status(ev, "1001", "CANCELLED"); });
  auto cancelled = orders_about(events, "1001");
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(cancelled.back().account_id, "DU7654321");
  EXPECT_EQ(cancelled.back().orders[0].account, "DU1234567");
  EXPECT_EQ(cancelled.back().orders[0].status, "CANCELLED");

  EXPECT_TRUE(disconnect_and_drain(s, clock, recorded));
}

TEST(ThreadedIbkrStream, PositionsArePolledEveryTenTicks) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  ManualClock clock(ManualClock::Mode::Wait);
  test::RecordedEnv recorded;
  Session s = start_session(sim, clock, recorded);
  ASSERT_TRUE(s.stream);

  auto first_positions = [](const std::vector<BrokerEvent>& ev) {
    for (const auto& e : ev)
      if (std::holds_alternative<event::Positions>(e)) return true;
    return false;
  };
  auto events = pump(s.stream->events, clock, first_positions, std::chrono::seconds(1));
  ASSERT_TRUE(first_positions(events));
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(10));
  const event::Positions* p = nullptr;
  for (const auto& e : events)
    if ((p = std::get_if<event::Positions>(&e))) break;
  EXPECT_EQ(p->account_id, "DU1234567");
  ASSERT_EQ(p->positions.size(), 2u);
  EXPECT_EQ(p->positions[0].symbol, "AAPL");
  EXPECT_EQ(p->positions[1].symbol, "TSLA");

  // The next poll reads the account again; an empty list is sent too.
  ASSERT_TRUE(s.handle->switch_account("NOT-MANAGED"));
  events = pump(
      s.stream->events, clock,
      [](const std::vector<BrokerEvent>& ev) {
        for (const auto& e : ev)
          if (auto* q = std::get_if<event::Positions>(&e); q && q->account_id == "NOT-MANAGED")
            return true;
        return false;
      },
      std::chrono::seconds(1));
  const event::Positions* empty = nullptr;
  for (const auto& e : events)
    if (auto* q = std::get_if<event::Positions>(&e); q && q->account_id == "NOT-MANAGED") empty = q;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->positions.empty());
  // The poller sleeps one tick at a time: no sleep of it is longer than a second.
  for (auto d : clock.sleeps()) EXPECT_LE(d, std::chrono::seconds(1));

  std::string err;
  EXPECT_TRUE(disconnect_and_drain(s, clock, recorded, &err));
  EXPECT_NE(err.find("[ibkr] position polling thread exited\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibkr] order stream thread exited\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibkr] P&L stream thread exited\n"), std::string::npos) << err;
}

TEST(ThreadedIbkrStream, PnlMessagesBecomeMetrics) {
  larkdesk::test::ScenarioFile no_summary(
      larkdesk::test::gateway_scenario(),
      [](nlohmann::json& j) { j["accountSummary"] = nlohmann::json::array(); });
  struct Case {
    const char* name;
    std::string scenario;
    std::optional<double> equity;
  };
  const Case cases[] = {{"with summary", larkdesk::test::gateway_scenario(), 104512.37},
                        {"without summary", no_summary.path, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(GatewaySimOptions().with_scenario(c.scenario));
    ASSERT_TRUE(sim.running()) << sim.error();
    ManualClock clock(ManualClock::Mode::Wait);
    test::RecordedEnv recorded;
    Session s = start_session(sim, clock, recorded);
    ASSERT_TRUE(s.stream);
    auto two = [](const std::vector<BrokerEvent>& ev) {
      int n = 0;
      for (const auto& e : ev) n += std::holds_alternative<event::AccountMetrics>(e);
      return n >= 2;
    };
    auto events = pump(s.stream->events, clock, two);
    std::vector<event::AccountMetrics> metrics;
    for (const auto& e : events)
      if (auto* m = std::get_if<event::AccountMetrics>(&e)) metrics.push_back(*m);
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].account_id, "DU1234567");
    EXPECT_EQ(metrics[0].metrics.dayNetPl, 125.5);
    EXPECT_EQ(metrics[0].metrics.openPl, -40.25);
    EXPECT_EQ(metrics[0].metrics.dayClosedPl, 0.0);
    EXPECT_EQ(metrics[0].metrics.equity, c.equity);
    EXPECT_FALSE(metrics[0].metrics.settledFunds);
    EXPECT_EQ(metrics[1].metrics.dayNetPl, 130.75);
    EXPECT_EQ(metrics[1].metrics.openPl, -35);
    EXPECT_EQ(metrics[1].metrics.dayClosedPl, 0.0);  // TWS reported it unavailable

    EXPECT_TRUE(disconnect_and_drain(s, clock, recorded));
  }
}

TEST(ThreadedIbkrStream, ReadersOutliveAClosedConnectionUntilShutdown) {
  auto sim = std::make_unique<GatewaySim>();
  ASSERT_TRUE(sim->running()) << sim->error();
  ManualClock clock(ManualClock::Mode::Wait);
  test::RecordedEnv recorded;
  Session s = start_session(*sim, clock, recorded);
  ASSERT_TRUE(s.stream);
  std::size_t first = recorded.diag.lines().size();
  sim.reset();  // the gateway goes away: the connection closes

  // The P&L listener ends with the connection; the poller reports empty positions and goes on.
  auto events = pump(
      s.stream->events, clock,
      [](const std::vector<BrokerEvent>& ev) {
        for (const auto& e : ev)
          if (auto* p = std::get_if<event::Positions>(&e); p && p->positions.empty()) return true;
        return false;
      },
      std::chrono::seconds(1));
  bool empty_poll = false;
  for (const auto& e : events)
    if (auto* p = std::get_if<event::Positions>(&e); p && p->positions.empty()) empty_poll = true;
  EXPECT_TRUE(empty_poll);

  s.handle->shutdown_flag()->store(true);
  bool closed = drain_until_closed(*s.stream, clock);
  std::string err = recorded.diag.text(first);
  EXPECT_TRUE(closed);
  EXPECT_NE(err.find("[ibkr] failed to fetch positions: "), std::string::npos) << err;
  EXPECT_NE(err.find("[ibkr] P&L stream thread exited\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibkr] order stream thread exited\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibkr] position polling thread exited\n"), std::string::npos) << err;
}

TEST(ThreadedIbkrStream, ADroppedReceiverEndsEachReaderAtItsNextSend) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  test::RecordedEnv recorded;
  auto client = tws::TwsClient::connect(sim.address(), 11, test::fast_options(recorded).timeouts);
  ASSERT_TRUE(client) << client.error().text();
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  IbkrHandle handle(shutdown, *client, "DU1234567", std::chrono::seconds(10), recorded.env);
  client->reset();
  ManualClock clock(ManualClock::Mode::Jump);
  StreamTimings timings;
  timings.clock = &clock;

  auto updates = handle.client().value()->order_updates();
  auto pnl = handle.client().value()->pnl("DU1234567");
  ASSERT_TRUE(updates && pnl);
  auto [tx, rx] = EventChannel::create();
  { auto gone = std::move(rx); }

  // With nothing to send, the order reader runs until an order message arrives.
  std::thread reader(
      [&, events = tx] { stream_order_updates(*updates, handle, events, *shutdown, timings); });
  std::thread poller([&, events = tx] { poll_positions(handle, events, *shutdown, timings); });
  std::thread listener([&, events = tx] { listen_pnl(*pnl, handle, events); });
  poller.join();    // at its first poll
  listener.join();  // at the first pnl message
  ASSERT_TRUE(handle.place_order("AAPL", "BUY", 1, "LIMIT", 1.0, {}, "DAY", {}, {}));
  reader.join();  // at the openOrder of that order
  std::string err = recorded.diag.text();
  EXPECT_FALSE(shutdown->load());
  EXPECT_NE(err.find("[ibkr] position polling thread exited\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibkr] P&L stream thread exited\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace larkdesk::ibkr
