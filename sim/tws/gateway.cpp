/*
 * Loads the scenario into one shared state, listens on loopback and runs serve_connection on a
 * detached thread for each client. The state is filled before the first accept, so every thread
 * starts with the order book in place. Start-up failures return 1; the accept loop has no way out.
 */
#include "gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "gateway_session.hpp"
#include "gateway_state.hpp"

namespace ibgw {

int run_server(Scenario scenario, const ServerOptions& options) {
  static Shared sh;  // lives as long as the detached connection threads
  sh.sc = std::move(scenario);
  sh.options = options;
  sh.next_order_id = sh.sc.next_valid_id;
  sh.working = sh.sc.open_orders;
  // Marks the ids of the scenario's open orders as used, so that a client placing one again is
  // refused as a duplicate.
  for (const auto& o : sh.working) sh.used_order_ids.insert(o.order_id);
  if (!sh.log.open(options.log_path)) {
    std::cerr << "ibgw-sim: cannot open log " << options.log_path << std::endl;
    return 1;
  }

  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 64) != 0) {
    std::cerr << "ibgw-sim: cannot listen on 127.0.0.1:" << options.port << std::endl;
    return 1;
  }
  // Reads the port back, since with port 0 the system picks it during bind.
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::cout << ntohs(addr.sin_port) << std::endl;
  std::cerr << "ibgw-sim: listening on 127.0.0.1:" << ntohs(addr.sin_port) << std::endl;

  int connection = 0;
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int conn = ++connection;
    // Captures copies, because fd and conn end with this pass of the loop.
    std::thread([fd, conn] {
      serve_connection(sh, fd, conn);
      ::close(fd);
    }).detach();
  }
}

}  // namespace ibgw
