#pragma once
// A WebSocket client connection (RFC 6455) over TCP ("ws://") or TLS ("wss://").
//
// The connection is an interface so that callers can be tested with a fake; connect_websocket
// builds the real one. A read that times out is not a failure of the connection: the next read
// continues where the last one stopped, so a caller can poll the connection with short time-outs
// for as long as it likes.
//
// How the real connection reads: nothing is ever cancelled. A read takes whatever bytes the
// transport holds without blocking (TLS included), feeds them to the connection's own frame
// decoder, and waits for readability (poll) only while no message is complete, until its
// deadline on the connection's Clock. The bytes of a message that has not completed stay in
// that decoder, owned by the connection, when the read times out; the next read starts with
// them. No asynchronous operation is left pending between reads, so a timed-out read leaves the
// TLS and WebSocket state exactly as a completed one does.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.hpp"
#include "error.hpp"

namespace larkdesk::net {

/// What one read produced. TimedOut means that no complete message arrived within the
/// time-out; the connection stays usable.
enum class WsMessageKind { Text, Binary, Ping, Pong, Close, TimedOut };

struct WsMessage {
  WsMessageKind kind = WsMessageKind::TimedOut;
  /// Text or binary data, the ping/pong payload, or the close reason (without the status code).
  std::string payload;
  /// The close status code when the peer sent one (Close only), 0 otherwise.
  int close_code = 0;

  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

/// Request headers in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct WsTimeouts {
  /// Limit for resolving, connecting, the TLS handshake and the upgrade together.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  /// Initial read time-out of read() without an argument.
  std::chrono::milliseconds read{std::chrono::seconds(15)};
  /// Limit for sending one whole frame (the client's frames are small); a peer that has not taken
  /// it by then breaks the connection.
  std::chrono::milliseconds write{std::chrono::seconds(30)};
  /// The clock every deadline of the connection reads (connecting, reads, writes). Never null;
  /// outlives the connection.
  Clock* clock = &real_clock();
};

/// One open WebSocket connection. Not thread-safe: one thread at a time uses it (the owner).
/// Every failure is an Error::websocket with the transport's own description.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  /// Waits up to `timeout` for the next complete message. Ping and pong frames are reported as
  /// messages and never answered automatically (answer a ping with send_pong). A close frame
  /// from the peer is answered with a close frame and reported as Close; reads after that fail.
  /// A read time-out gives TimedOut and leaves the connection usable. A transport error, a
  /// protocol violation or the peer going away without a close frame is an Error.
  virtual Result<WsMessage> read(std::chrono::milliseconds timeout) = 0;
  /// read() with the time-out last given to set_read_timeout.
  Result<WsMessage> read() { return read(read_timeout()); }

  /// Sets the time-out read() without an argument uses. Never fails.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
  virtual std::chrono::milliseconds read_timeout() const = 0;

  /// Whether bytes of a message have arrived that no read has delivered yet: a message still
  /// arriving, or one complete and waiting. A read delivers it first.
  virtual bool message_in_progress() const = 0;

  /// Send one unfragmented frame (masked, as every client frame). Fail once the connection
  /// is closed or broken.
  virtual Status send_text(std::string_view text) = 0;
  virtual Status send_ping(std::string_view payload) = 0;
  virtual Status send_pong(std::string_view payload) = 0;
  /// Sends a close frame without a status code (once; later calls do nothing; nothing is sent
  /// when the peer's close frame was already answered). Releasing the object closes the
  /// transport.
  virtual Status close() = 0;
};

/// Opens a connection to a "ws://" or "wss://" URL and performs the upgrade with exactly the
/// given headers, in order (the caller supplies Host, Sec-WebSocket-Key and the others; nothing
/// is added; a list without Sec-WebSocket-Key is refused). Tries each resolved address in turn;
/// turns Nagle's algorithm off. For "wss" the server certificate is verified against the system
/// roots (or the file named by SSL_CERT_FILE) and the URL's host name, which is also sent as SNI. A
/// response other than 101 with a matching Sec-WebSocket-Accept is a failure. Fails with
/// Error::websocket.
Result<std::unique_ptr<WebSocket>> connect_websocket(std::string_view url,
                                                     const HeaderList& headers,
                                                     const WsTimeouts& timeouts = {});

/// Checks that a request can be built from `url` and `headers` without sending anything: the URL
/// is "ws://" or "wss://" with a host and a numeric port if any, every header name is a token and
/// no value holds a line break or NUL. The error text is the cause alone (no kind prefix added
/// beyond Error::websocket). connect_websocket makes the same checks.
Status validate_websocket_request(std::string_view url, const HeaderList& headers);

/// A fresh Sec-WebSocket-Key: base64 of 16 random bytes.
std::string make_websocket_key();

/// The Sec-WebSocket-Accept value the server must answer for `key`.
std::string websocket_accept_for(std::string_view key);

}  // namespace larkdesk::net
