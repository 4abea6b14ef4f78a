#pragma once
// TLS in front of the plain server: each TLS connection is decrypted here and its bytes relayed
// over loopback to the simulator's plain side, which serves it as it serves any connection. So
// the heavy HTTP and WebSocket code exists once, for plain TCP.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace dxsim::conn {

/// Completes the TLS handshake on SOCKET, connects to PLAIN_SIDE and relays both ways until
/// either end closes. The plain side's close closes the TLS connection without a close_notify,
/// and its reset resets it, as a server that closed the TLS connection itself would.
boost::asio::awaitable<void> serve_tls(boost::asio::ssl::context& ctx,
                                       boost::asio::ip::tcp::socket socket,
                                       boost::asio::ip::tcp::endpoint plain_side);

}  // namespace dxsim::conn
