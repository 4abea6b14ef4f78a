#pragma once
// The wait loop of the commands that need pushed broker answers: start the session's stream,
// drain what is already queued, send a request, then consume events until a deadline, until the
// channel closes or until the command has what it waited for. Main thread only; the reader
// thread is never joined (dropping the EventStream detaches it).

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>

#include "broker.hpp"
#include "clock.hpp"
#include "env.hpp"
#include "wait_line.hpp"

namespace larkdesk::cli {

/// Deadlines of the waiting commands, counted from the moment their request succeeded.
struct Timings {
  std::chrono::milliseconds probe_history{10'000};
  std::chrono::milliseconds order_history{15'000};
  std::chrono::milliseconds locate_quote{30'000};
  /// Before the order-history request the stream catches up with what already arrived: events
  /// are discarded until none has come for `catch_up_quiet`, for at most `catch_up_limit`.
  std::chrono::milliseconds catch_up_quiet{250};
  std::chrono::milliseconds catch_up_limit{2'000};
  /// The most orders `order-history` keeps: a larger answer fails the command instead of
  /// growing without end (a platform pushing the same orders again and again).
  std::size_t max_history_orders = 1'000'000;
  /// Standard error when it is a terminal: the login and the windows above show a WaitLine
  /// there. Negative: nothing is drawn (pipes, files, tests).
  int wait_line_fd = -1;
  /// The clock the waits, the WaitLine and the history range count with, and the sink of the
  /// session's diagnostic lines; connect runs on it too. Never null.
  const Env* env = &real_env();
};

/// Starts the session's stream (consuming its streamer). On failure prints
/// "Failed to start WS stream: {}" to `err` and returns nothing. A session whose streamer was
/// already consumed fails the same way.
std::optional<EventStream> start_stream(BrokerSession& session, std::ostream& err);

/// Takes every event that is immediately available and hands it to `on_event` (which may
/// ignore it). Returns when nothing is queued or the channel is closed.
void drain(EventReceiver& events, const std::function<void(BrokerEvent&)>& on_event);

/// drain, then goes on taking events until none has arrived for `quiet`, `limit` has passed or
/// the channel is closed: the reader thread gets to deliver what reached the socket before now.
/// Times are read from `clock`.
void drain_until_quiet(EventReceiver& events, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds limit, Clock& clock,
                       const std::function<void(BrokerEvent&)>& on_event);

enum class WaitEnd { Done, Deadline, Closed };

/// Hands events to `on_event` until it returns true (Done), `deadline` passes (Deadline) or
/// every sender is gone and the queue is empty (Closed). Each wait blocks only for the time left.
/// A `line` given is hidden while `on_event` runs, so that what it writes starts a clean line.
/// `deadline` is a time of `clock`.
WaitEnd wait_events(EventReceiver& events, Clock::TimePoint deadline, Clock& clock,
                    const std::function<bool(BrokerEvent&)>& on_event, WaitLine* line = nullptr);

}  // namespace larkdesk::cli
