#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <memory>

#include "tls_relay.hpp"

namespace dxsim::conn {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);

struct Relay {
  Relay(tcp::socket socket, ssl::context& ctx)
      : tls(std::move(socket), ctx), plain(tls.get_executor()), timer(tls.get_executor()) {}

  // Ends the TLS side at once; RESET sends a TCP reset instead of a FIN.
  void close_tls(bool reset) {
    error_code ignore;
    if (reset) tls.lowest_layer().set_option(net::socket_base::linger(true, 0), ignore);
    tls.lowest_layer().close(ignore);
  }

  ssl::stream<tcp::socket> tls;
  tcp::socket plain;
  net::steady_timer timer;
};

// TLS client -> plain side. The client's end of sending becomes the end of the plain side's input.
net::awaitable<void> client_to_server(std::shared_ptr<Relay> r) {
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto [ec, n] = co_await r->tls.async_read_some(net::buffer(buf), use_nothrow);
    if (ec) break;
    auto [wec, wn] = co_await net::async_write(r->plain, net::buffer(buf.data(), n), use_nothrow);
    if (wec) break;
  }
  error_code ignore;
  r->plain.shutdown(tcp::socket::shutdown_send, ignore);
}

// Plain side -> TLS client. The plain side's end, or reset, ends the TLS connection.
net::awaitable<void> server_to_client(std::shared_ptr<Relay> r) {
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto [ec, n] = co_await r->plain.async_read_some(net::buffer(buf), use_nothrow);
    if (ec) {
      r->close_tls(ec == net::error::connection_reset);
      break;
    }
    auto [wec, wn] = co_await net::async_write(r->tls, net::buffer(buf.data(), n), use_nothrow);
    if (wec) {
      r->close_tls(false);
      break;
    }
  }
  error_code ignore;
  r->plain.close(ignore);
}

}  // namespace

net::awaitable<void> serve_tls(ssl::context& ctx, tcp::socket socket, tcp::endpoint plain_side) {
  auto r = std::make_shared<Relay>(std::move(socket), ctx);
  // A client that never completes the handshake is dropped after 30 s.
  r->timer.expires_after(std::chrono::seconds(30));
  r->timer.async_wait([r](error_code ec) {
    if (!ec) r->close_tls(false);
  });
  auto [ec] = co_await r->tls.async_handshake(ssl::stream_base::server, use_nothrow);
  r->timer.cancel();
  if (ec) co_return;  // for instance a client that does not trust the certificate
  auto [cec] = co_await r->plain.async_connect(plain_side, use_nothrow);
  if (cec) {
    r->close_tls(false);
    co_return;
  }
  error_code ignore;
  r->plain.set_option(tcp::no_delay(true), ignore);
  net::co_spawn(r->tls.get_executor(), client_to_server(r), net::detached);
  co_await server_to_client(r);
}

}  // namespace dxsim::conn
