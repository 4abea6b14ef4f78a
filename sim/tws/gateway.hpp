#pragma once
// The simulated gateway: a listener on 127.0.0.1 and one thread per client connection, each
// speaking the gateway side of the TWS API (handshake, requests, order life cycle) from the
// scenario, with the failure switches applied.

#include <string>

#include "scenario.hpp"

namespace ibgw {

struct ServerOptions {
  unsigned short port = 0;  ///< 0: let the system choose; the chosen port is printed first
  std::string log_path;     ///< message log (empty: none)
  int server_version = 0;   ///< the gateway's maximum version (0: the scenario's)
  int answer_version = 0;   ///< answer exactly this version whatever the client asks (0: negotiate)
};

/// Runs until killed. Prints the listening port as the first line of standard output. Returns
/// the process exit status when it cannot start.
int run_server(Scenario scenario, const ServerOptions& options);

}  // namespace ibgw
