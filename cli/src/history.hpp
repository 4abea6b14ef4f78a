#pragma once
// The `order-history` export and the `probe-history` diagnostic. The export takes the history
// a broker returns itself (fetch_order_history) or pumps the `Orders` events that follow
// request_order_history; the probe shows those events and is DXtrade's only.

#include <optional>
#include <ostream>
#include <string>

#include "broker.hpp"
#include "event_pump.hpp"

namespace larkdesk::cli {

struct OrderHistoryArgs {
  std::optional<std::string> account;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string output = "table";
};

/// Runs `order-history`; returns the exit status (0 or 1). Results on `out`, progress on `err`.
int run_order_history(BrokerSession& session, const OrderHistoryArgs& args, const Timings& timings,
                      std::ostream& out, std::ostream& err);

/// Runs `probe-history` on a DXtrade session (the driver refuses the others before connecting);
/// returns the exit status (0 or 1).
int run_probe_history(BrokerSession& session, const Timings& timings, std::ostream& out,
                      std::ostream& err);

}  // namespace larkdesk::cli
