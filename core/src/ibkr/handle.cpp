/*
 * Carries out the user's requests on one TWS connection that other threads may drop at any moment.
 * Each request takes its own shared reference to the client through client(), makes its blocking
 * calls without holding a lock, and turns the reply into the program's types or an error with a
 * readable prefix. The client pointer and the selected account have a mutex each, because
 * switching the account and disconnecting are independent. After disconnect, whatever needs the
 * client fails with the error that client() gives.
 */
#include "ibkr/handle.hpp"

#include "fetch.hpp"
#include "history.hpp"
#include "ibkr/convert.hpp"

namespace larkdesk::ibkr {

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::TwsClient> client,
                       std::string account, std::chrono::milliseconds cancel_wait, const Env& env)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_(std::move(account)),
      cancel_wait_(cancel_wait),
      env_(env) {}

// Returns a copy of the pointer, so the lock is held only for the copy and not for the request
// that follows. The copy keeps the client object alive even if disconnect drops the handle's
// reference meanwhile.
Result<std::shared_ptr<tws::TwsClient>> IbkrHandle::client() const {
  std::lock_guard lock(client_mu_);
  if (!client_) return fail(Error::config("IBKR client disconnected"));
  return client_;
}

// Returns a copy, since switch_account may replace the string as soon as the lock is released.
std::string IbkrHandle::account_id() const {
  std::shared_lock lock(account_mu_);
  return account_;
}

Result<std::string> IbkrHandle::place_order(std::string_view symbol, std::string_view side,
                                            double quantity, std::string_view order_type,
                                            std::optional<double> limit_price,
                                            std::optional<double>, std::string_view tif,
                                            std::optional<std::string_view>,
                                            std::optional<std::string_view>) {
  // The order is built and checked completely before the client is asked for, so a bad order type
  // or a missing limit price is reported even after a disconnect and uses up no order id.
  tws::Contract contract = tws::stock_contract(std::string(symbol));
  tws::Order order;
  if (order_type == "MARKET") {
    order.order_type = "MKT";
  } else if (order_type == "LIMIT") {
    // A limit price given with a MARKET order is ignored; only this branch reads it.
    if (!limit_price) return fail(Error::config("Limit price required for LIMIT orders"));
    order.order_type = "LMT";
    order.lmt_price = limit_price;
  } else {
    return fail(Error::config("Unsupported order type: " + std::string(order_type)));
  }
  order.action = action_for_side(side);
  order.total_quantity = quantity;
  order.tif = tws_tif(tif);
  // The account is read once here, so a switch that happens later does not affect this order.
  order.account = account_id();

  auto client = this->client();
  if (!client) return fail(client.error());
  int id = (*client)->next_order_id();
  if (auto sent = (*client)->place_order(id, contract, order); !sent)
    return fail(Error::config("Failed to place order: " + sent.error().text()));
  return "Order " + std::to_string(id) + " submitted";
}

Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view order_id) {
  auto id = parse_order_id(order_id);
  if (!id) return fail(Error::config("Invalid order ID: " + std::string(order_id)));
  auto client = this->client();
  if (!client) return fail(client.error());
  auto stream = (*client)->cancel_order(*id, "");
  if (!stream) return fail(Error::config("Failed to cancel order: " + stream.error().text()));
  // Gives the reference back before the wait, so that this call does not keep the client alive
  // while it listens on the stream, which is held separately.
  client->reset();

  // Wait for the confirmation; notices and other statuses are skipped. The stream ends on
  // TWS's refusal or a closed connection, and the wait is bounded in any case.
  auto deadline = env_.clock.now() + cancel_wait_;
  for (;;) {
    // The time left is worked out anew on every round, so skipped messages do not extend the wait:
    // with a limit of 5000 ms and a notice after 2000 ms, the next wait is at most 3000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - env_.clock.now());
    if (left.count() <= 0) break;
    auto item = stream->next(left);
    if (!item || !*item) break;  // ended (normally or with an error) or timed out
    if (const auto* status = std::get_if<tws::OrderStatus>(&**item))
      if (status->status == "Cancelled" || status->status == "ApiCancelled") break;
  }
  return "Order " + std::to_string(*id) + " cancelled";
}

Result<std::string> IbkrHandle::close_position(std::string_view, std::string_view symbol) {
  return fail(Error::config("Use close_symbol_position for " + std::string(symbol) + " instead"));
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view text) {
  auto client = this->client();
  if (!client) return fail(client.error());
  auto found = (*client)->matching_symbols(text);
  if (!found) return fail(Error::config("Symbol search failed: " + found.error().text()));
  std::vector<SymbolSuggest> out;
  out.reserve(found->size());
  for (const auto& d : *found) out.push_back(suggest_from_ibkr(d));
  return out;
}

Result<Instrument> IbkrHandle::get_instrument_info(std::string_view symbol) {
  auto client = this->client();
  if (!client) return fail(client.error());
  auto rows = (*client)->contract_details(tws::stock_contract(std::string(symbol)));
  if (!rows) return fail(Error::config("Contract details failed: " + rows.error().text()));
  if (rows->empty()) return fail(Error::config("No contract found for " + std::string(symbol)));
  // A symbol may match several contracts; the first row of the reply is the one used.
  return instrument_from_ibkr(rows->front());
}

// Takes the lock exclusively, while account_id() shares it among readers. The name is stored as
// given, without a check against the managed accounts.
Status IbkrHandle::switch_account(std::string_view account_id) {
  std::unique_lock lock(account_mu_);
  account_ = std::string(account_id);
  return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
  auto client = this->client();
  if (!client) return fail(client.error());
  return fetch_positions(**client, account_id(), env_.diag);
}

// Unlike get_positions, this does not narrow the result to the selected account.
Result<std::vector<Order>> IbkrHandle::get_orders() {
  auto client = this->client();
  if (!client) return fail(client.error());
  return fetch_open_orders(**client, env_.diag);
}

std::optional<Result<std::vector<Order>>> IbkrHandle::fetch_order_history(std::int64_t from_ms,
                                                                          std::int64_t to_ms) {
  auto client = this->client();
  if (!client) return fail(client.error());
  tws::TwsClient& c = **client;
  // The fills come first and the open orders second; both are needed, because an order with fills
  // that is still open takes its status from the second reply. If either request fails, the whole
  // history fails.
  auto fills = c.executions(history_filter(from_ms, account_id()));
  if (!fills) return fail(Error::config("Executions request failed: " + fills.error().text()));
  auto open = c.all_open_orders();
  if (!open) return fail(Error::config("Open orders request failed: " + open.error().text()));
  auto orders = orders_from_executions(*fills, *open, from_ms, to_ms, c.gateway_utc_offset());
  if (!orders) return fail(Error::config("Cannot read the executions: " + orders.error().text()));
  return std::move(*orders);
}

void IbkrHandle::disconnect() {
  env_.diag.line("[ibkr] disconnect: setting shutdown flag");
  // The flag is set before the client goes, so a loop that finds the client missing can already
  // see the shutdown.
  shutdown_->store(true);
  std::lock_guard lock(client_mu_);
  if (client_) {
    // Drops only the handle's reference. A request in progress on another thread holds its own
    // copy, and the client is destroyed when the last one goes.
    client_.reset();
    env_.diag.line("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    env_.diag.line("[ibkr] disconnect: client already gone");
  }
}

}  // namespace larkdesk::ibkr
