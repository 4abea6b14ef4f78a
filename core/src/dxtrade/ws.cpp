/*
 * Opens the push WebSocket, builds the first AppState from it, and later turns the same kind of
 * frames into events on a thread. handshake validates and connects, then collect_snapshot reads in
 * up to two phases through collect_until and returns the state together with the still open
 * socket. DxTradeStreamer::start gives its socket to run_stream, which owns it from then on. Both
 * paths parse text with receive_frame and convert it with into_broker_events; the snapshot applies
 * the events to the state directly, while the stream sends them through a channel.
 */
#include "dxtrade/ws.hpp"

#include <fmt/format.h>

#include <optional>
#include <thread>
#include <utility>

#include "dxtrade/auth.hpp"
#include "quoted_text.hpp"
#include "window.hpp"

namespace larkdesk::dxtrade {

void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout) {
  socket.set_read_timeout(timeout);
}

// One message can give several events; they are applied in the order the converter returns them,
// and the message is consumed.
void apply_message(AppState& state, DxTradeMessage message, Diagnostics& diag) {
  for (BrokerEvent& e : into_broker_events(std::move(message))) state.apply(std::move(e), diag);
}

// Parses one text payload and finishes it before conversion: locate requests without a creation
// time get one, and order rejections are logged. Snapshot and stream both read text through here,
// so the two treat frames alike.
AtmosphereFrame receive_frame(std::string&& text, Clock& clock, Diagnostics& diag) {
  AtmosphereFrame frame = consume_atmosphere_frame(std::move(text));
  // The arrival is read and rendered once a frame holds an undated request, not for every frame.
  std::optional<std::string> arrival;
  auto date_if_undated = [&](ShortLocateRequest& request) {
    if (!request.created_at.empty()) return;
    // Undated requests in one frame share this value: three of them cause one clock read and get
    // equal created_at texts.
    if (!arrival)
      arrival = epoch_ms_to_iso(
          std::chrono::time_point_cast<std::chrono::milliseconds>(clock.system_now())
              .time_since_epoch()
              .count());
    request.created_at = *arrival;
  };
  for (DxTradeMessage& m : frame.messages) {
    if (auto* update = std::get_if<msg::ShortLocateUpdate>(&m)) {
      date_if_undated(update->request);
    } else if (auto* orders = std::get_if<msg::ShortLocateOrders>(&m)) {
      for (ShortLocateRequest& r : orders->requests) date_if_undated(r);
    } else if (auto* rejections = std::get_if<msg::OrderRejections>(&m)) {
      // Logging leaves the message in the frame, so it still reaches the event conversion.
      for (const event::OrderRejection& r : rejections->rejections)
        diag.line(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}", r.symbol, r.reason));
    }
  }
  return frame;
}

// ---- snapshot collection ----------------------------------------------------------------------

namespace {

// Decides two things in collect_until: whether an Accounts message ends the reading, and whether a
// later tracking id replaces an earlier one.
enum class Phase { Snapshot, Settle };

/// Reads and applies frames until the deadline. Returns whether an Accounts message arrived (in
/// the snapshot phase) and whether reading must stop (close frame or read error), with why.
struct PhaseEnd {
  // Stays false in the settle phase, even if another Accounts message arrives then.
  bool saw_accounts = false;
  bool stop = false;
  // Filled only together with stop; a phase that runs out of time leaves it empty.
  std::string why;
};

// Works on the caller's state and tracking id in place, so whatever was applied before an early
// return is kept. When the window yields nothing more, both flags are still false, which is how
// the caller recognises a phase that ran its full time.
PhaseEnd collect_until(net::WebSocket& socket, AppState& state, std::string& tracking_id,
                       Phase phase, Clock& clock, Diagnostics& diag, Clock::TimePoint deadline) {
  PhaseEnd end;
  CollectionWindow window(socket, clock, deadline);
  while (auto read = window.next()) {
    // Two layers are unwrapped here: an empty outer value means the window is over, while the
    // inner one holds either a message or a read error.
    if (!*read) {  // a read error ends collection
      end.stop = true;
      end.why = fmt::format("the push channel failed during the initial snapshot: {}",
                            read->error().text());
      return end;
    }
    net::WsMessage& message = **read;
    switch (message.kind) {
      case net::WsMessageKind::Text: {
        AtmosphereFrame frame = receive_frame(std::move(message.payload), clock, diag);
        // In the snapshot phase the latest id wins; in the settle phase an id is taken only if
        // none is known. With "a" from the snapshot, a later "b" during settling is ignored.
        if (frame.tracking_id && (phase == Phase::Snapshot || tracking_id.empty()))
          tracking_id = std::move(*frame.tracking_id);
        // Remembered until the whole frame has been applied, so messages that follow Accounts in
        // the same frame are not lost by the early return.
        bool accounts = false;
        for (DxTradeMessage& m : frame.messages) {
          accounts = accounts || std::holds_alternative<msg::Accounts>(m);
          apply_message(state, std::move(m), diag);
        }
        if (phase == Phase::Snapshot && accounts) {
          end.saw_accounts = true;
          return end;
        }
        break;
      }
      case net::WsMessageKind::Close:
        end.stop = true;
        end.why = fmt::format(
            "the push channel closed during the initial snapshot (close code {}{}{})",
            message.close_code,
            message.payload.empty() ? "" : ", reason: ", quoted_excerpt(message.payload, 123));
        return end;
      // A timed-out read is no failure here: the loop asks the window again, which decides whether
      // reading goes on.
      case net::WsMessageKind::TimedOut:
      case net::WsMessageKind::Binary:
      case net::WsMessageKind::Ping:
      case net::WsMessageKind::Pong:
        break;
    }
  }
  return end;
}

}  // namespace

Result<HandshakeResult> collect_snapshot(std::unique_ptr<net::WebSocket> socket, const Env& env,
                                         const HandshakeTimings& timings) {
  // The result owns the socket from the start, so a failure return releases it and a success hands
  // it back open.
  HandshakeResult result{AppState{}, std::string(), std::move(socket)};
  set_read_timeout(*result.socket, timings.read_timeout);

  // Snapshot: until the accounts arrive (or the deadline); then a short settle phase for the
  // messages the platform sends right after them.
  Clock& clock = env.clock;
  Diagnostics& diag = env.diag;
  PhaseEnd snap = collect_until(*result.socket, result.state, result.tracking_id, Phase::Snapshot,
                                clock, diag, clock.now() + timings.snapshot);
  // A channel that ends before the account list arrived leaves a state that would pass for an
  // empty account.
  if (snap.stop && !snap.saw_accounts)
    return fail(Error::websocket(fmt::format("{}, before the account list arrived", snap.why)));
  // The settle time counts from now, not from the start of the snapshot. With the default timings,
  // accounts that arrive after 2 s move the end of reading to about 5 s.
  if (snap.saw_accounts && !snap.stop) {
    // The outcome is dropped on purpose: the accounts are already in the state, so a close or read
    // error while settling does not fail the login.
    collect_until(*result.socket, result.state, result.tracking_id, Phase::Settle, clock, diag,
                  clock.now() + timings.settle);
  }
  // Also reached when the snapshot time ran out without an account list; what arrived by then is
  // kept.
  result.state.connected = true;
  result.state.status_text = "Connected";
  return result;
}

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const Env& env, const HandshakeTimings& timings) {
  std::string url = websocket_url(base_url);
  net::HeaderList headers = upgrade_headers(base_url, cookie_header, net::make_websocket_key());
  // Checked before connecting, so a malformed request is reported as such and no connection is
  // tried.
  if (auto valid = net::validate_websocket_request(url, headers); !valid)
    return fail(
        Error::websocket(fmt::format("Failed to build WS request: {}", valid.error().text())));
  net::WsTimeouts timeouts;
  timeouts.connect = timings.connect;
  timeouts.read = timings.read_timeout;
  timeouts.clock = &env.clock;
  auto socket = net::connect_websocket(url, headers, timeouts);
  if (!socket) return tl::unexpected(socket.error());
  return collect_snapshot(std::move(*socket), env, timings);
}

// ---- stream thread ------------------------------------------------------------------------

namespace {

// Body of the stream thread. It owns the socket and the sender, and both are released when it
// returns. Env is borrowed through a pointer and is used until then, so it must outlive the
// thread.
void run_stream(std::unique_ptr<net::WebSocket> socket, const Env* env, EventSender events) {
  for (;;) {
    auto read = socket->read();
    if (!read) {
      // The error goes to the diagnostics; no event is sent for it.
      env->diag.line(fmt::format("[ws] Stream error (closing): {}", read.error().text()));
      (void)socket->close();
      return;
    }
    switch (read->kind) {
      case net::WsMessageKind::Text: {
        AtmosphereFrame frame = receive_frame(std::move(read->payload), env->clock, env->diag);
        for (DxTradeMessage& m : frame.messages) {
          for (BrokerEvent& e : into_broker_events(std::move(m))) {
            if (!events.send(std::move(e))) {  // the receiver is gone
              (void)socket->close();
              return;
            }
          }
        }
        break;
      }
      // The pong carries the ping's payload back, as the WebSocket protocol requires. Its result
      // is ignored; the next read decides whether the stream goes on.
      case net::WsMessageKind::Ping:
        (void)socket->send_pong(read->payload);
        break;
      case net::WsMessageKind::Close:
        env->diag.line("[ws] Server sent Close frame \u2014 stream ending");
        (void)socket->close();
        return;
      case net::WsMessageKind::TimedOut:
        // On a quiet channel this send is also how the thread notices that the receiver is gone;
        // without it, the thread would wait for the next text frame.
        if (!events.send(event::Tick{})) {
          (void)socket->close();
          return;
        }
        break;
      case net::WsMessageKind::Binary:
      case net::WsMessageKind::Pong:
        break;
    }
  }
}

}  // namespace

// Keeps the address of env, which must therefore outlive the streamer and the thread it starts.
DxTradeStreamer::DxTradeStreamer(std::unique_ptr<net::WebSocket> socket, const Env& env,
                                 StreamTimings timings)
    : socket_(std::move(socket)), env_(&env), timings_(timings) {}

Result<EventStream> DxTradeStreamer::start() && {
  // start() moves the socket out, so a second call finds null and ends here.
  if (!socket_) return fail(Error::websocket("stream already started"));
  // Replaces the longer time-out left from the handshake, since this value sets the pace of the
  // Ticks.
  set_read_timeout(*socket_, timings_.read_timeout);
  auto [sender, receiver] = EventChannel::create();
  std::thread thread;
  // std::thread reports a failed start by throwing; the exception is turned into a Result here.
  try {
    thread = std::thread(run_stream, std::move(socket_), env_, std::move(sender));
  } catch (const std::system_error& e) {
    return fail(Error::io(fmt::format("cannot start the stream thread: {}", e.what())));
  }
  return EventStream{std::move(receiver), ReaderThread(std::move(thread))};
}

}  // namespace larkdesk::dxtrade
