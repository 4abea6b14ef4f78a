/*
 * Starts the simulator and keeps it running on one io_context until a signal stops it. run_server
 * loads the TLS files if asked, opens the log, then the listeners, prints the port and only then
 * spawns the accept loops, so a failed start returns 1 before a connection is served. With TLS
 * there are two loops: the public one passes sockets to serve_tls, which connects back to the
 * loopback listener of the second, where serve_plain takes over.
 */
#include "server.hpp"

#include <boost/asio/ssl.hpp>

#include "connection.hpp"
#include "tls_relay.hpp"

namespace dxsim {

using namespace conn;

namespace {

namespace ssl = net::ssl;

// Serves the connections ACCEPTOR takes: plain ones itself, or with TLS, each relayed to the
// plain side at PLAIN_SIDE.
net::awaitable<void> accept_loop(Server& server, tcp::acceptor& acceptor, ssl::context* tls,
                                 tcp::endpoint plain_side = {}) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
    if (ec) {
      // Only a cancelled accept ends the loop; after other errors it accepts again.
      if (ec == net::error::operation_aborted) co_return;
      continue;
    }
    beast::error_code ignore;
    socket.set_option(tcp::no_delay(true), ignore);
    auto ex = acceptor.get_executor();
    if (tls)
      net::co_spawn(ex, serve_tls(*tls, std::move(socket), plain_side), report);
    else
      net::co_spawn(ex, serve_plain(server, std::move(socket)), report);
  }
}

// Opens ACCEPTOR listening on EP.
beast::error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& ep) {
  beast::error_code ec;
  acceptor.open(ep.protocol(), ec);
  // Must come before bind to have effect; it lets a restart reuse a port whose old connections
  // linger in TIME_WAIT.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

int run_server(Scenario scenario, const ServerOptions& options) {
  net::io_context ioc(1);
  std::unique_ptr<ssl::context> tls;
  // Either option alone turns TLS on, so giving just one fails at loading instead of quietly
  // serving plain HTTP.
  if (!options.tls_cert.empty() || !options.tls_key.empty()) {
    tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    beast::error_code ec;
    // Leaves TLS 1.2 and newer.
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                     ec);
    tls->use_certificate_chain_file(options.tls_cert, ec);
    if (!ec) tls->use_private_key_file(options.tls_key, ssl::context::pem, ec);
    if (ec) {
      std::cerr << "dxtrade-sim: cannot load TLS certificate or key: " << ec.message() << std::endl;
      return 1;
    }
  }

  Server server(ioc, std::move(scenario), options);
  if (!server.log().open(options.log_path)) {
    std::cerr << "dxtrade-sim: cannot open request log " << options.log_path << std::endl;
    return 1;
  }

  const auto loopback = net::ip::make_address_v4("127.0.0.1");
  tcp::acceptor acceptor(ioc);
  if (auto ec = open_listener(acceptor, tcp::endpoint(loopback, options.port))) {
    std::cerr << "dxtrade-sim: cannot listen on 127.0.0.1:" << options.port << ": " << ec.message()
              << std::endl;
    return 1;
  }
  // With TLS, the plain side listens on a port of its own that only the relay is told.
  tcp::acceptor plain_side(ioc);
  if (tls) {
    // Port 0 lets the system pick; the accept loop below gets the result from local_endpoint.
    if (auto ec = open_listener(plain_side, tcp::endpoint(loopback, 0))) {
      std::cerr << "dxtrade-sim: cannot listen for the TLS relay: " << ec.message() << std::endl;
      return 1;
    }
  }
  // Both listeners are already open here, so a parent process may connect once it reads this line;
  // early connections wait in the listen queue.
  std::cout << acceptor.local_endpoint().port() << std::endl;
  std::cerr << "dxtrade-sim: listening on " << (tls ? "https" : "http")
            << "://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) { ioc.stop(); });
  server.start_market_clock();
  server.start_keep_alive();
  if (tls) net::co_spawn(ioc, accept_loop(server, plain_side, nullptr), report);
  net::co_spawn(
      ioc,
      accept_loop(server, acceptor, tls.get(), tls ? plain_side.local_endpoint() : tcp::endpoint{}),
      report);
  ioc.run();
  return 0;
}

}  // namespace dxsim
