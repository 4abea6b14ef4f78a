#pragma once
// IbkrHandle: the Interactive Brokers implementation of BrokerHandle. Shared by reference count
// between the session, the streamer and the reader threads; every operation may be called from
// any thread and runs its TWS exchange on the caller's thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "env.hpp"
#include "tws/client.hpp"

namespace larkdesk::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrHandle final : public BrokerHandle {
 public:
  /// `cancel_wait` bounds how long cancel_order waits for TWS to confirm a cancellation, on
  /// env.clock. The session's diagnostic lines go to env.diag. The clock and the sink outlive
  /// the handle.
  IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::TwsClient> client, std::string account,
             std::chrono::milliseconds cancel_wait = std::chrono::seconds(10),
             const Env& env = real_env());

  /// A new reference to the connected client, or Error::config("IBKR client disconnected")
  /// once disconnect has taken it out. Hold it for one request only.
  Result<std::shared_ptr<tws::TwsClient>> client() const;
  /// The current account code (copied under the shared lock).
  std::string account_id() const;
  const ShutdownFlag& shutdown_flag() const { return shutdown_; }
  /// The clock and the diagnostics sink of the session.
  const Env& env() const { return env_; }

  /// "Order {id} submitted". MARKET and LIMIT only (exact spelling); the stop price, position
  /// effect and instrument id are not used.
  Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                  std::string_view order_type, std::optional<double> limit_price,
                                  std::optional<double> stop_price, std::string_view tif,
                                  std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override;
  /// "Order {id} cancelled" once TWS confirms, its cancel stream ends, or the wait runs out.
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
  /// Always Error::config("Use close_symbol_position for {symbol} instead").
  Result<std::string> close_position(std::string_view position_code,
                                     std::string_view symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
  Result<Instrument> get_instrument_info(std::string_view symbol) override;
  /// Replaces the current account code; nothing is sent to TWS.
  Status switch_account(std::string_view account_id) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  /// The orders of [from_ms, to_ms] from the executions TWS keeps for the current account
  /// (reqExecutions from the range's start; ibkr/history.hpp says how they become orders), each
  /// checked against the open orders (reqAllOpenOrders). Never nothing; fails with
  /// Error::config when a request fails or an execution cannot be read.
  std::optional<Result<std::vector<Order>>> fetch_order_history(std::int64_t from_ms,
                                                                std::int64_t to_ms) override;
  std::string_view broker_name() const override { return "ibkr"; }
  /// Sets the shutdown flag and releases the client (the connection closes once the last
  /// request in flight has released its reference), saying so in "[ibkr] disconnect: ..." lines.
  void disconnect() override;

 private:
  ShutdownFlag shutdown_;
  mutable std::mutex client_mu_;
  std::shared_ptr<tws::TwsClient> client_;
  mutable std::shared_mutex account_mu_;
  std::string account_;
  std::chrono::milliseconds cancel_wait_;
  const Env env_;
};

}  // namespace larkdesk::ibkr
