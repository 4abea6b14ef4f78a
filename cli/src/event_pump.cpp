/*
 * Takes a session's streamer to start its event stream, and feeds received events to a callback on
 * the calling thread. The three loops differ in when they stop: nothing queued, a quiet gap, or
 * the callback's own answer, the last two bounded in time.
 */
#include "event_pump.hpp"

#include <algorithm>
#include <optional>

namespace larkdesk::cli {

std::optional<EventStream> start_stream(BrokerSession& session, std::ostream& err) {
  if (!session.streamer) {
    err << "Failed to start WS stream: "
        << Error::websocket("event stream already started").to_string() << "\n";
    return std::nullopt;
  }
  // Moving the streamer out leaves the session's pointer null, so a second call ends in the error
  // above, even after a failed start.
  std::unique_ptr<BrokerStreamer> streamer = std::move(session.streamer);
  Result<EventStream> stream = std::move(*streamer).start();
  if (!stream) {
    err << "Failed to start WS stream: " << stream.error().to_string() << "\n";
    return std::nullopt;
  }
  return std::move(*stream);
}

void drain(EventReceiver& events, const std::function<void(BrokerEvent&)>& on_event) {
  std::optional<BrokerEvent> ev;
  while (events.try_recv(ev) == RecvStatus::Ok) on_event(*ev);
}

void drain_until_quiet(EventReceiver& events, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds limit, Clock& clock,
                       const std::function<void(BrokerEvent&)>& on_event) {
  auto end = clock.now() + limit;
  std::optional<BrokerEvent> ev;
  for (;;) {
    auto now = clock.now();
    if (now >= end) return;
    // Each event restarts the quiet wait, but end caps it: with quiet 200 ms and limit 1000 ms, an
    // event at 900 ms leaves a wait until 1000, not 1100.
    if (events.recv_until(clock, std::min(end, now + quiet), ev) != RecvStatus::Ok) return;
    on_event(*ev);
  }
}

WaitEnd wait_events(EventReceiver& events, Clock::TimePoint deadline, Clock& clock,
                    const std::function<bool(BrokerEvent&)>& on_event, WaitLine* line) {
  std::optional<BrokerEvent> ev;
  for (;;) {
    // Checked before every receive, so a steady flow of events cannot keep the loop going past the
    // deadline.
    if (clock.now() >= deadline) return WaitEnd::Deadline;
    switch (events.recv_until(clock, deadline, ev)) {
      case RecvStatus::Ok: {
        if (line) line->hide();
        bool done = on_event(*ev);
        if (line) line->show();
        if (done) return WaitEnd::Done;
        break;
      }
      case RecvStatus::Closed:
        return WaitEnd::Closed;
      case RecvStatus::Timeout:
      case RecvStatus::Empty:
        return WaitEnd::Deadline;
    }
  }
}

}  // namespace larkdesk::cli
