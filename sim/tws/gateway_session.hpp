#pragma once
// One client connection of the simulated gateway: the handshake, the message loop, and the
// failure switches that change how, or whether, the answers reach the client.

#include "gateway_state.hpp"

namespace ibgw {

/// Serves the client on `fd` until it leaves or a switch ends the connection; `connection`
/// numbers it in the message log. Does not close `fd`. Runs on the connection's own thread.
void serve_connection(Shared& sh, int fd, int connection);

}  // namespace ibgw
