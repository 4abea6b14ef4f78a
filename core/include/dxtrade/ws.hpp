#pragma once
// The DXtrade push channel: the WebSocket address and upgrade request, the snapshot collection
// at login (handshake), and the stream thread behind DxTradeStreamer.
//
// Every collection window (snapshot, settle, and the drain of the account selection) reads
// through a CollectionWindow (window.hpp): it ends at its deadline and loses nothing.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "clock.hpp"
#include "diagnostics.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/timings.hpp"
#include "env.hpp"
#include "error.hpp"
#include "net/websocket.hpp"
#include "state.hpp"

namespace larkdesk::dxtrade {

/// Sets the read time-out of the socket; never fails.
void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout);

/// Converts the message into events and applies them to `state` in order; the "[state]" trace
/// goes to `diag`.
void apply_message(AppState& state, DxTradeMessage message, Diagnostics& diag);

/// Parses a frame the push channel delivered (consume_atmosphere_frame) and adds what the
/// session knows and the pure parse does not: a short-locate request without a creation time
/// is dated with the arrival (clock.system_now()), and every order rejection is reported as
/// "[ws] ORDER REJECTED: symbol={} reason={}" to `diag`.
AtmosphereFrame receive_frame(std::string&& text, Clock& clock, Diagnostics& diag);

struct HandshakeResult {
  /// Every snapshot message applied; connected true, status_text "Connected".
  AppState state;
  /// The Atmosphere tracking id the platform assigned; empty when none arrived.
  std::string tracking_id;
  /// The open socket, positioned after the snapshot; its read time-out is timings.read_timeout.
  std::unique_ptr<net::WebSocket> socket;
};

/// Opens the push WebSocket of `base_url` with the session cookies and collects the initial
/// snapshot. Fails with Error::websocket when the request cannot be built, the connection or
/// upgrade fails, or the channel closes or fails with a read error before the snapshot's
/// Accounts message arrived ("the push channel closed/failed during the initial snapshot ...,
/// before the account list arrived"). After that message, time-outs, a close and read errors
/// end collection and keep what arrived; a silent channel ends at the deadline with what
/// arrived. The windows and the socket read `env`'s clock; the lines of received frames
/// (receive_frame) go to its sink. Called on the connecting thread only.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const Env& env, const HandshakeTimings& timings = {});

/// Collection on an already open socket (the part of handshake after the upgrade); exposed for
/// tests with a fake socket.
Result<HandshakeResult> collect_snapshot(std::unique_ptr<net::WebSocket> socket, const Env& env,
                                         const HandshakeTimings& timings = {});

/// The push side's BrokerStreamer: start() moves the socket into the stream thread, which
/// turns every frame into events on the channel. The thread ends on a close frame, a read
/// error, or (at the latest one read time-out later) when the receiver is gone; it sends a close
/// frame and releases the socket when it ends. The thread writes its "[ws] ..." lines to the
/// env's diagnostics and dates what it receives on the env's clock; `env` must outlive it.
class DxTradeStreamer : public BrokerStreamer {
 public:
  DxTradeStreamer(std::unique_ptr<net::WebSocket> socket, const Env& env,
                  StreamTimings timings = {});
  Result<EventStream> start() && override;

 private:
  std::unique_ptr<net::WebSocket> socket_;
  const Env* env_;
  StreamTimings timings_;
};

}  // namespace larkdesk::dxtrade
