#pragma once
// The simulator's network side: one thread, one io_context, a listener on 127.0.0.1 only,
// plain HTTP + WebSocket or (given a certificate and key) TLS for both.

#include <string>

#include "scenario.hpp"

namespace dxsim {

struct ServerOptions {
  unsigned short port = 0;  ///< 0: let the system choose; the chosen port is printed first
  std::string tls_cert;     ///< PEM certificate chain; with tls_key, every connection is TLS
  std::string tls_key;      ///< PEM private key
  std::string log_path;     ///< request log (empty: none)
};

/// Runs the server until SIGTERM or SIGINT. Prints the listening port as the first line of
/// standard output. Returns the process exit status (non-zero when it cannot start).
int run_server(Scenario scenario, const ServerOptions& options);

}  // namespace dxsim
