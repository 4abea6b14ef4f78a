/*
 * Feeds one event channel from three threads: one turns order messages into order events, one
 * answers each P&L message with fresh account metrics, and one polls the positions. start() hands
 * the two streams to the threads, which share the handle and the channel's sender. The order and
 * position loops watch the shutdown flag, the P&L loop ends with its stream or the client, and
 * each of them stops once the receiver is gone.
 */
#include "ibkr/streamer.hpp"

#include <system_error>
#include <thread>
#include <variant>

#include "fetch.hpp"
#include "ibkr/convert.hpp"
#include "order_tracker.hpp"

namespace larkdesk::ibkr {

IbkrStreamer::IbkrStreamer(tws::Stream<tws::OrderUpdate> order_updates, tws::Stream<tws::Pnl> pnl,
                           std::shared_ptr<IbkrHandle> handle, StreamTimings timings)
    : order_updates_(std::move(order_updates)),
      pnl_(std::move(pnl)),
      handle_(std::move(handle)),
      timings_(timings) {}

namespace {

// Starts a detached thread; a refusal of the system is said on `diag` and that thread is skipped.
template <typename F>
void start_detached(Diagnostics& diag, const char* what, F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error& e) {
    diag.line(std::string("[ibkr] cannot start the ") + what + " thread: " + e.what());
  }
}

}  // namespace

// Callable only on an rvalue, because it moves the streams out and leaves nothing for a second
// start.
Result<EventStream> IbkrStreamer::start() && {
  auto [sender, receiver] = EventChannel::create();
  // The closure owns the streams and shares the handle and the flag, so the threads do not depend
  // on the streamer's lifetime.
  auto body = [updates = std::move(order_updates_), pnl = std::move(pnl_), handle = handle_,
               shutdown = handle_->shutdown_flag(), timings = timings_,
               events = std::move(sender)]() mutable {
    Diagnostics& diag = handle->env().diag;
    start_detached(diag, "order stream",
                   [updates = std::move(updates), handle, shutdown, timings, events]() mutable {
                     stream_order_updates(updates, *handle, events, *shutdown, timings);
                     handle->env().diag.line("[ibkr] order stream thread exited");
                   });
    start_detached(diag, "P&L stream", [pnl = std::move(pnl), handle, events]() mutable {
      listen_pnl(pnl, *handle, events);
    });
    // Polling runs on this thread itself, the one the returned EventStream holds; the other two
    // are detached.
    poll_positions(*handle, events, *shutdown, timings);
  };
  try {
    std::thread a(std::move(body));
    return EventStream{std::move(receiver), ReaderThread(std::move(a))};
  } catch (const std::system_error& e) {
    return fail(Error::io(std::string("cannot start the position polling thread: ") + e.what()));
  }
}

void stream_order_updates(tws::Stream<tws::OrderUpdate>& updates, const IbkrHandle& handle,
                          const EventSender& events, const std::atomic<bool>& shutdown,
                          const StreamTimings& timings) {
  OrderTracker tracker;
  while (!shutdown.load(std::memory_order_relaxed)) {
    auto item = updates.try_next();
    if (!item || !*item) {
      // Nothing waiting, or the stream failed (a closed connection): only the flag or a gone
      // receiver ends this loop.
      timings.clock->sleep(timings.idle);
      continue;
    }
    std::optional<Order> order = tracker.take(std::move(**item));
    // A status whose openOrder has not been seen gives no event yet; the tracker keeps it for
    // later.
    if (!order) continue;
    event::Orders e{handle.account_id(), {std::move(*order)}};
    if (!events.send(std::move(e))) break;
  }
}

void poll_positions(const IbkrHandle& handle, const EventSender& events,
                    const std::atomic<bool>& shutdown, const StreamTimings& timings) {
  int ticks = 0;
  for (;;) {
    // Counting starts at 0, so the first poll comes only after poll_ticks sleeps: with 3 ticks of
    // one second, after about three seconds. The short sleeps let the flag be noticed between
    // polls.
    if (ticks == timings.poll_ticks) {
      auto client = handle.client();
      if (!client) break;
      std::string account = handle.account_id();
      // A failed fetch (said on the diagnostics) is published as no positions.
      std::vector<Position> positions =
          fetch_positions(**client, account, handle.env().diag).value_or(std::vector<Position>{});
      // Released before sending and sleeping, so this thread does not keep the client alive after
      // a disconnect.
      client->reset();
      if (!events.send(event::Positions{std::move(account), std::move(positions)})) break;
      ticks = 0;
    }
    if (shutdown.load(std::memory_order_relaxed)) break;
    timings.clock->sleep(timings.tick);
    ++ticks;
  }
  handle.env().diag.line("[ibkr] position polling thread exited");
}

void listen_pnl(tws::Stream<tws::Pnl>& pnl, const IbkrHandle& handle, const EventSender& events) {
  // Read once, so the metrics stay labelled with the account the P&L stream was opened for, even
  // after a switch.
  const std::string account = handle.account_id();
  for (;;) {
    // Blocks until a message arrives or the stream ends; the wait is only split into hours.
    auto message = pnl.next(std::chrono::hours(1));
    if (!message) break;
    // An empty result means either that the hour ran out or that the stream ended normally; done()
    // tells them apart.
    if (!*message) {
      if (pnl.done()) break;
      continue;
    }
    auto client = handle.client();
    if (!client) break;
    // If the summary cannot be fetched, the metrics are built from the P&L message alone.
    std::optional<AccountMetrics> summary =
        fetch_account_summary(**client, account, handle.env().diag).value_or(std::nullopt);
    client->reset();
    event::AccountMetrics e{metrics_from_pnl(summary, **message), account};
    if (!events.send(std::move(e))) break;
  }
  handle.env().diag.line("[ibkr] P&L stream thread exited");
}

}  // namespace larkdesk::ibkr
