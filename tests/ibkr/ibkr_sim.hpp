#pragma once
// Helpers of the Interactive Brokers tests: short limits and a configuration pointing at the
// gateway simulator.

#include <chrono>
#include <optional>
#include <string>

#include "config.hpp"
#include "ibkr/ibkr.hpp"
#include "support/gateway_sim.hpp"

namespace larkdesk::ibkr::test {

using namespace std::chrono_literals;

/// Bounds that only end a test that would otherwise hang; nothing waits for them.
inline ConnectOptions fast_options() {
  ConnectOptions o;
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
