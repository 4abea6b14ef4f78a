#pragma once
// Helpers of the Interactive Brokers tests: short limits, a recorded environment and a
// configuration pointing at the gateway simulator.

#include <chrono>
#include <optional>
#include <string>

#include "config.hpp"
#include "env.hpp"
#include "ibkr/ibkr.hpp"
#include "support/gateway_sim.hpp"
#include "support/recording_diagnostics.hpp"

namespace larkdesk::ibkr::test {

using namespace std::chrono_literals;

/// What the connects of one test share: their lines, recorded, on the real clock (the TWS client
/// waits on sockets, which only real time moves), and a client-id offset that starts at 0.
struct RecordedEnv {
  larkdesk::test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};
  ClientIdOffset client_id_offset{0};
};

/// Bounds that only end a test that would otherwise hang; nothing waits for them. The session
/// runs in `recorded` (which outlives it).
inline ConnectOptions fast_options(RecordedEnv& recorded) {
  ConnectOptions o;
  o.env = &recorded.env;
  o.client_id_offset = &recorded.client_id_offset;
  o.timeouts.connect = 5s;
  o.timeouts.request = 5s;
  o.timeouts.write = 2s;
  o.cancel_wait = 5s;
  return o;
}

inline Config config_for(const std::string& address, std::optional<std::string> account = {},
                         bool allow_live = false, std::optional<std::int32_t> client_id = 7) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = address;
  c.broker.client_id = client_id;
  c.account.id = std::move(account);
  c.account.allow_live = allow_live;
  return c;
}

}  // namespace larkdesk::ibkr::test
