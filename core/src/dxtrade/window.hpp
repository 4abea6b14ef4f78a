#pragma once
// A collection window of the push channel at login: the snapshot and settle windows of a
// handshake and the drain after the account switch read the socket until a deadline.
//
// A window ends at its deadline on the session's clock: each read waits at most until the
// deadline, and the socket's read time-out stays the bound of one read. A read that times out
// is resumed, never cancelled: the socket keeps the bytes of a message that has not completed
// (net::WebSocket::read), and the next read, of this window or of the next reader (the next
// window, the drain, the stream thread), continues with them. So nothing that arrives is lost,
// and a TLS or WebSocket stream is never left half read. A message still arriving at the
// deadline (net::WebSocket::message_in_progress) is read whole before the window ends, by one
// more read bounded by the read time-out; what arrives after the window stays on the socket.

#include <optional>

#include "clock.hpp"
#include "error.hpp"
#include "net/websocket.hpp"

namespace larkdesk::dxtrade {

/// The reads of one window. Borrows the socket and the clock for its lifetime; used by the one
/// thread that owns the socket.
class CollectionWindow {
 public:
  CollectionWindow(net::WebSocket& socket, Clock& clock, Clock::TimePoint deadline);

  /// The next read's result (a message, TimedOut, or the socket's error), or nothing once the
  /// window is over. A caller that stops early (a close frame, an error) simply stops asking.
  std::optional<Result<net::WsMessage>> next();

 private:
  net::WebSocket& socket_;
  Clock& clock_;
  const Clock::TimePoint end_;
  bool over_ = false;
};

}  // namespace larkdesk::dxtrade
