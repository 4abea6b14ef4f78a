#include "ibkr/ibkr.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fetch.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/handle.hpp"
#include "live_account_guard.hpp"

namespace larkdesk::ibkr {

ClientIdOffset& process_client_id_offset() {
  static ClientIdOffset offset{0};
  return offset;
}

Result<BrokerSession> connect(const Config& config, const ConnectOptions& options) {
  const Env& env = *options.env;
  // Every wait of the session runs on the env's clock.
  tws::TwsTimeouts timeouts = options.timeouts;
  timeouts.clock = &env.clock;
  StreamTimings stream = options.stream;
  stream.clock = &env.clock;

  // The id is taken before trying, so a failed attempt still moves the next one on.
  std::string address = config.broker.address();
  std::int32_t base_id = config.broker.client_id.value_or(kDefaultClientId);
  std::int32_t client_id = base_id + options.client_id_offset->fetch_add(1);
  env.diag.line("[ibkr] connecting to " + address + " with client_id=" + std::to_string(client_id));

  auto connected = tws::TwsClient::connect(address, client_id, timeouts);
  if (!connected) {
    const std::string& text = connected.error().text();
    return fail(Error::config("Failed to connect to TWS/Gateway at " + address +
                              " (client_id=" + std::to_string(client_id) + "): " + text +
                              connect_failure_hint(text)));
  }
  std::shared_ptr<tws::TwsClient> client = std::move(*connected);
  env.diag.line("[ibkr] connected successfully (server_version=" +
                std::to_string(client->server_version()) + ")");

  // Managed accounts decide which account the session is on.
  auto managed = client->managed_accounts();
  if (!managed)
    return fail(Error::config("Failed to get managed accounts: " + managed.error().text()));
  if (managed->empty()) return fail(Error::config("No managed accounts returned by TWS"));
  std::string chosen = managed->front();
  if (config.account.id) {
    if (std::find(managed->begin(), managed->end(), *config.account.id) != managed->end())
      chosen = *config.account.id;
    else  // the first account stands in, and the user learns which one
      env.diag.line("[ibkr] configured account " + *config.account.id +
                    " is not managed by this login; using " + chosen);
  }

  std::vector<Account> accounts;
  accounts.reserve(managed->size());
  for (const auto& code : *managed) accounts.push_back(account_from_ibkr(code));
  AppState state;
  state.apply(event::Accounts{std::move(accounts), account_from_ibkr(chosen)}, env.diag);

  if (auto guard = check_live_account(state.account, config.account.allow_live); !guard)
    return fail(guard.error());

  // The snapshot: a part that cannot be fetched stays empty, and the session says which.
  Snapshot snapshot = fetch_snapshot(*client, chosen, env.diag);
  if (!snapshot.positions.empty())
    state.apply(event::Positions{chosen, std::move(snapshot.positions)}, env.diag);
  if (!snapshot.orders.empty())
    state.apply(event::Orders{chosen, std::move(snapshot.orders)}, env.diag);
  if (snapshot.metrics)
    state.apply(event::AccountMetrics{std::move(*snapshot.metrics), chosen}, env.diag);

  // Subscriptions the stream reads once it is started.
  auto updates = client->order_updates();
  if (!updates)
    return fail(Error::config("Failed to start order update stream: " + updates.error().text()));
  auto pnl = client->pnl(chosen, "");
  if (!pnl) return fail(Error::config("Failed to start P&L stream: " + pnl.error().text()));

  auto handle = std::make_shared<IbkrHandle>(std::make_shared<std::atomic<bool>>(false),
                                             std::move(client), chosen, options.cancel_wait, env);
  auto streamer =
      std::make_unique<IbkrStreamer>(std::move(*updates), std::move(*pnl), handle, stream);
  return BrokerSession{std::move(state), std::move(handle), std::move(streamer),
                       snapshot.unfetched};
}

}  // namespace larkdesk::ibkr
