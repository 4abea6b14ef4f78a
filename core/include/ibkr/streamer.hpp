#pragma once
// IbkrStreamer and the three reader threads of an Interactive Brokers stream: the position
// poller, the order-update reader and the P&L listener. Each thread owns a sender of the event
// channel and a reference to the shared handle; none of them is ever joined by the program.
// Their lines go to the diagnostics of the handle's env.

#include <atomic>
#include <chrono>
#include <memory>

#include "broker.hpp"
#include "clock.hpp"
#include "ibkr/handle.hpp"
#include "tws/client.hpp"

namespace larkdesk::ibkr {

/// The waits of the reader threads, on an injected clock (tests pass a manual one).
struct StreamTimings {
  Clock* clock = &real_clock();
  /// Between two shutdown checks of the position poller; positions are refetched every
  /// `poll_ticks` ticks.
  Clock::Duration tick = std::chrono::seconds(1);
  int poll_ticks = 10;
  /// Pause of the order-update reader when nothing is waiting.
  Clock::Duration idle = std::chrono::milliseconds(100);
};

class IbkrStreamer final : public BrokerStreamer {
 public:
  /// The threads end on the shutdown flag of `handle`.
  IbkrStreamer(tws::Stream<tws::OrderUpdate> order_updates, tws::Stream<tws::Pnl> pnl,
               std::shared_ptr<IbkrHandle> handle, StreamTimings timings = {});

  /// Creates the channel and starts thread A (the position poller), which starts the detached
  /// order-update reader and P&L listener. Returns the receiver and thread A. Fails only when
  /// the system refuses the first thread.
  Result<EventStream> start() && override;

 private:
  tws::Stream<tws::OrderUpdate> order_updates_;
  tws::Stream<tws::Pnl> pnl_;
  std::shared_ptr<IbkrHandle> handle_;
  StreamTimings timings_;
};

/// The order-update reader: turns every update the OrderTracker makes an order of into one
/// Orders event (the handle's current account, one order). Ends when `shutdown` is set or the
/// receiver is gone; errors of the stream (a closed connection included) only make it pause.
void stream_order_updates(tws::Stream<tws::OrderUpdate>& updates, const IbkrHandle& handle,
                          const EventSender& events, const std::atomic<bool>& shutdown,
                          const StreamTimings& timings);

/// The position poller: every `poll_ticks` ticks sends the current account's positions. Ends
/// when `shutdown` is set (checked every tick), the client is gone or the receiver is gone, and
/// says "[ibkr] position polling thread exited".
void poll_positions(const IbkrHandle& handle, const EventSender& events,
                    const std::atomic<bool>& shutdown, const StreamTimings& timings);

/// The P&L listener: per pnl message refetches the summary of the account current at start and
/// sends its metrics with the message's P&L. Ends when the stream ends or fails, the client is
/// gone or the receiver is gone, and says "[ibkr] P&L stream thread exited".
void listen_pnl(tws::Stream<tws::Pnl>& pnl, const IbkrHandle& handle, const EventSender& events);

}  // namespace larkdesk::ibkr
