#pragma once
// The wait loop of the commands that need pushed broker answers: start the session's stream,
// drain what is already queued, send a request, then consume events until a deadline, until the
// channel closes or until the command has what it waited for. Main thread only; the reader
// thread is never joined (dropping the EventStream detaches it).

#include <chrono>
#include <functional>
#include <ostream>

#include "broker.hpp"

namespace larkdesk::cli {

/// Deadlines of the waiting commands, counted from the moment their request succeeded.
struct Timings {
  std::chrono::milliseconds probe_history{10'000};
  std::chrono::milliseconds order_history{15'000};
  std::chrono::milliseconds locate_quote{30'000};
};

/// Starts the session's stream (consuming its streamer). On failure prints
/// "Failed to start WS stream: {}" to `err` and returns nothing. A session whose streamer was
/// already consumed fails the same way.
std::optional<EventStream> start_stream(BrokerSession& session, std::ostream& err);

/// Takes every event that is immediately available and hands it to `on_event` (which may
/// ignore it). Returns when nothing is queued or the channel is closed.
void drain(EventReceiver& events, const std::function<void(BrokerEvent&)>& on_event);

enum class WaitEnd { Done, Deadline, Closed };

/// Hands events to `on_event` until it returns true (Done), `deadline` passes (Deadline) or
/// every sender is gone and the queue is empty (Closed). Each wait blocks only for the time left.
WaitEnd wait_events(EventReceiver& events, std::chrono::steady_clock::time_point deadline,
                    const std::function<bool(BrokerEvent&)>& on_event);

}  // namespace larkdesk::cli
