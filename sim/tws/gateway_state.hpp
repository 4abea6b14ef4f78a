#pragma once
// What the connections of one simulated gateway share: the scenario, the message log, the
// options, and the order book that placed and cancelled orders change. Lives as long as the
// gateway; `mu` guards the fields that connections change.

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "gateway.hpp"
#include "scenario.hpp"
#include "wire.hpp"

namespace ibgw {

struct Shared {
  std::mutex mu;
  Scenario sc;
  MessageLog log;
  ServerOptions options;
  int next_order_id = 1;
  std::set<int> client_ids;
  std::vector<OrderSpec> working;
  std::set<int> used_order_ids;
  std::int64_t next_perm_id = 2000000;
  int next_exec = 1;
};

}  // namespace ibgw
