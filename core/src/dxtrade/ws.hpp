#pragma once
// The DXtrade push channel: the WebSocket address and upgrade request, the snapshot collection
// at login (handshake), and the stream thread behind DxTradeStreamer.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "clock.hpp"
#include "dxtrade/frame.hpp"
#include "error.hpp"
#include "net/websocket.hpp"
#include "state.hpp"

namespace larkdesk::dxtrade {

/// Read time-outs of the push socket.
inline constexpr std::chrono::milliseconds kHandshakeReadTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kDrainReadTimeout = std::chrono::milliseconds(500);
inline constexpr std::chrono::milliseconds kStreamReadTimeout = std::chrono::seconds(5);

/// "{base with wss/ws scheme}/client/connector?X-Atmosphere-tracking-id=0&..." for a base URL.
std::string websocket_url(std::string_view base_url);

/// The upgrade request headers, in order: Host, Cookie, Origin, Connection, Upgrade,
/// Sec-WebSocket-Version, Sec-WebSocket-Key (with `key`).
net::HeaderList upgrade_headers(std::string_view base_url, std::string_view cookie_header,
                                std::string_view key);

/// Sets the read time-out of the socket; never fails.
void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout);

/// Converts the message into events and applies them to `state` in order.
void apply_message(AppState& state, DxTradeMessage message);

struct HandshakeTimings {
  /// Snapshot phase length: ends early after a frame with an Accounts message.
  std::chrono::milliseconds snapshot{std::chrono::seconds(12)};
  /// Settle phase after the Accounts message.
  std::chrono::milliseconds settle{std::chrono::seconds(3)};
  /// Read time-out of the socket during collection (a read may overrun a deadline by this).
  std::chrono::milliseconds read_timeout = kHandshakeReadTimeout;
  /// Limit for connecting and upgrading.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  /// The clock the phase deadlines read; tests pass a manual one. Never null.
  Clock* clock = &real_clock();
};

struct HandshakeResult {
  /// Every snapshot message applied; connected true, status_text "Connected".
  AppState state;
  /// The Atmosphere tracking id the platform assigned; empty when none arrived.
  std::string tracking_id;
  /// The open socket, positioned after the snapshot; its read time-out is timings.read_timeout.
  std::unique_ptr<net::WebSocket> socket;
};

/// Opens the push WebSocket of `base_url` with the session cookies and collects the initial
/// snapshot. Fails with Error::websocket when the request cannot be built or the connection or
/// upgrade fails. Never fails after the upgrade: time-outs and read errors end collection and
/// keep what arrived. Called on the connecting thread only.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const HandshakeTimings& timings = {});

/// Collection on an already open socket (the part of handshake after the upgrade); exposed for
/// tests with a fake socket.
HandshakeResult collect_snapshot(std::unique_ptr<net::WebSocket> socket,
                                 const HandshakeTimings& timings = {});

struct StreamTimings {
  /// Read time-out of the stream thread; a Tick is sent on every expiry.
  std::chrono::milliseconds read_timeout = kStreamReadTimeout;
};

/// The push side's BrokerStreamer: start() moves the socket into the stream thread, which
/// turns every frame into events on the channel. The thread ends on a close frame, a read
/// error, or (at the latest one read time-out later) when the receiver is gone; it sends a close
/// frame and releases the socket when it ends.
class DxTradeStreamer : public BrokerStreamer {
 public:
  explicit DxTradeStreamer(std::unique_ptr<net::WebSocket> socket, StreamTimings timings = {});
  Result<EventStream> start() && override;

 private:
  std::unique_ptr<net::WebSocket> socket_;
  StreamTimings timings_;
};

}  // namespace larkdesk::dxtrade
