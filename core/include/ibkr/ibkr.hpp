#pragma once
// The Interactive Brokers session: connect to TWS or IB Gateway through the TWS API client and
// return a BrokerSession holding the accounts, positions, open orders and metrics.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "broker.hpp"
#include "config.hpp"
#include "env.hpp"
#include "ibkr/streamer.hpp"
#include "tws/client.hpp"

namespace larkdesk::ibkr {

/// Added to the configured client id by every connect that shares it (then incremented, also
/// when the attempt fails), so that a second session never reuses the first one's id.
using ClientIdOffset = std::atomic<std::int32_t>;

/// The offset every connect of this process shares unless told otherwise; starts at 0. Lives for
/// the whole program.
ClientIdOffset& process_client_id_offset();

inline constexpr std::int32_t kDefaultClientId = 2001;

/// The environment and limits of a session; tests shorten the limits. connect counts the
/// deadlines of `timeouts`, the waits of `stream` and the cancel wait on env->clock, whatever
/// clocks those two name.
struct ConnectOptions {
  const Env* env = &real_env();  // never null; outlives the session
  ClientIdOffset* client_id_offset = &process_client_id_offset();  // never null
  tws::TwsTimeouts timeouts;
  StreamTimings stream;
  std::chrono::milliseconds cancel_wait{std::chrono::seconds(10)};
};

/// Connects with config.broker.gateway_address ("127.0.0.1:4002") and config.broker.client_id
/// (2001) plus the next client-id offset, chooses the configured account when TWS manages it
/// (else the first one, with "[ibkr] configured account {} is not managed by this login; using
/// {}" on the env's diagnostics), applies the live-account guard and fills the state from the
/// snapshot fetches (fetch_snapshot); the parts that could not be fetched are the session's
/// `unfetched`, and do not fail connect. Writes "[ibkr] connecting to ..." and "[ibkr] connected
/// successfully ..." to the env's diagnostics. Errors: Config (connect failure with a hint, managed
/// accounts, order-update or P&L stream), LiveAccountGuard. Blocks the calling thread; any
/// failure after the connection closes it.
Result<BrokerSession> connect(const Config& config, const ConnectOptions& options);

}  // namespace larkdesk::ibkr
