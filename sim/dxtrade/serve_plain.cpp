/*
 * Hands an accepted socket, wrapped in a tcp_stream, to serve_http.
 */
#include "connection.hpp"

namespace dxsim::conn {

net::awaitable<void> serve_plain(Server& server, tcp::socket socket) {
  co_await serve_http(server, beast::tcp_stream(std::move(socket)));
}

}  // namespace dxsim::conn
