#include "connection.hpp"

namespace dxsim::conn {

net::awaitable<void> serve_tls(Server& server, ssl::context& ctx, tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ctx);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_nothrow);
  if (ec) co_return;  // for instance a client that does not trust the certificate
  co_await serve_http(server, std::move(stream));
}

}  // namespace dxsim::conn
