#pragma once
// A client for the TWS API socket protocol spoken by Trader Workstation and IB Gateway.
//
// One TwsClient is one connection with one client id, shared by reference count (connect
// returns a std::shared_ptr). A reader thread owned by the client decodes every incoming frame
// and routes it to the request waiting for it (by request id, or by message kind where the
// protocol has none) or to the order-update streams. Every call may be made from any thread;
// blocking calls wait at most the time given in TwsTimeouts.
//
// Dropping the last reference closes the socket, stops the reader thread and ends every open
// stream with the error "TWS connection closed", so that threads blocked on a stream return.
// Streams do not keep the client alive.
//
// Failures are Error::io values whose text says what went wrong; an error reply of TWS for a
// request reads "TWS error {code}: {text}". Notices (data-farm messages such as 2104, 2106,
// 2158) never fail a request, except 1100: IB's connectivity lost ends every reply that waits
// for IB's data (account summary, positions, open orders, symbol search, contract details)
// with that error. A reply that passes a bound of StreamQueue fails with the bound's text.
//
//   auto client = TwsClient::connect("127.0.0.1:4002", 2001);      // Result<shared_ptr<...>>
//   if (!client) return fail(client.error());                     // text: why it failed
//   auto accounts = (*client)->managed_accounts();                 // {"DU1234567", ...}
//   auto updates = (*client)->order_updates();                     // poll with try_next()
//   int id = (*client)->next_order_id();
//   Order o;  o.action = "BUY";  o.total_quantity = 100;  o.order_type = "MKT";  o.tif = "DAY";
//   (*client)->place_order(id, stock_contract("AAPL"), o);
//   while (auto u = updates->try_next(); u && *u) { /* OpenOrder, OrderStatus, ... */ }

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "error.hpp"
#include "tws/records.hpp"
#include "tws/stream.hpp"

namespace larkdesk::tws {

/// The server versions this client decodes and encodes. It announces "v100..176"; a gateway that
/// answers a version outside [kMinServerVersion, kMaxServerVersion] is refused.
inline constexpr int kMinServerVersion = 164;
inline constexpr int kMaxServerVersion = 176;

/// The client's waits: upper bounds, and the pause IB asks for between symbol searches. Tests
/// shorten them to milliseconds.
struct TwsTimeouts {
  /// Resolving, connecting, the handshake and the first managedAccounts + nextValidId together.
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  /// One request/reply exchange (managed accounts, account summary, positions, open orders,
  /// symbol search, contract details), from sending until the reply's end.
  std::chrono::milliseconds request{std::chrono::seconds(30)};
  /// Writing one message when the gateway does not read.
  std::chrono::milliseconds write{std::chrono::seconds(10)};
  /// The least time from the end of one symbol search to the sending of the next: IB paces
  /// reqMatchingSymbols to one call per second.
  std::chrono::milliseconds symbol_search_gap{std::chrono::seconds(1)};
  /// The time every deadline above is counted on. Never null; outlives the client.
  Clock* clock = &real_clock();
};

/// "host:port" or "[v6-address]:port" split into its parts; fails with Error::io naming the text.
struct GatewayAddress {
  std::string host;
  std::uint16_t port = 0;
};
Result<GatewayAddress> parse_gateway_address(std::string_view address);

class TwsClient {
 public:
  /// Connects to TWS/IB Gateway at `address` ("host:port"), trying each resolved address in turn
  /// (Nagle off), performs the handshake ("API\0", "v100..176", the server's version and
  /// connection time, startApi with `client_id`) and waits until TWS has sent the managed
  /// accounts and the next valid order id. Fails with Error::io: the system's text for refused
  /// or unreachable addresses; "connection reset: ..." when the gateway closes the connection
  /// during the handshake; the version refusal naming both versions; "TWS error 326: ..." for a
  /// client id in use.
  static Result<std::shared_ptr<TwsClient>> connect(std::string_view address, int client_id,
                                                    const TwsTimeouts& timeouts = {});

  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  /// The negotiated server version (kMinServerVersion..kMaxServerVersion).
  int server_version() const;
  /// The connection time text of the handshake, as sent.
  std::string connection_time() const;
  /// How far the gateway's local time is ahead of UTC, told from the connection time against
  /// the calendar time of the client's clock when it arrived (gateway_utc_offset); nothing when
  /// that text does not tell it. Executions whose time names no zone are in this zone.
  std::optional<std::chrono::minutes> gateway_utc_offset() const;
  int client_id() const;
  const TwsTimeouts& timeouts() const;
  /// False once the connection is closed (by the gateway, a protocol error, or a write failure).
  bool connected() const;
  /// Why the connection closed; empty while it is open.
  std::optional<Error> close_reason() const;
  /// Why the next request cannot be expected to be answered, or nothing while the gateway
  /// answers: the close reason; IB's connectivity lost ("TWS error 1100: ...", until TWS
  /// reports it restored with 1101 or 1102); or the time-out of the last reply that ended.
  std::optional<Error> unanswered_reason() const;

  /// Takes the next order id: returns the current value and advances the counter by one
  /// (atomically, so concurrent callers get distinct ids). The counter starts at TWS's
  /// nextValidId and never goes below a later nextValidId.
  int next_order_id();

  /// reqManagedAccts: the account codes of the managedAccounts reply, in order, empty items
  /// dropped.
  Result<std::vector<std::string>> managed_accounts();

  /// reqAccountSummary for `group` ("All") and the comma-separated `tags`: every row until
  /// accountSummaryEnd; then cancelAccountSummary is sent. An error reply for the request ends
  /// it with that error.
  Result<std::vector<AccountSummaryRow>> account_summary(std::string_view group,
                                                         std::string_view tags);

  /// reqPositions: every position row (all accounts, rows of 0 included) until positionEnd;
  /// then cancelPositions is sent. Concurrent callers take turns.
  Result<std::vector<PositionRow>> positions();

  /// reqAllOpenOrders: openOrder and orderStatus messages in arrival order until openOrderEnd;
  /// notices are skipped. Concurrent callers take turns.
  Result<std::vector<OpenOrderItem>> all_open_orders();

  /// reqExecutions with `filter`: every execDetails of the reply until execDetailsEnd (the
  /// executions TWS keeps: today's, or more days when TWS is set to keep more), within the
  /// request time-out. The commission reports that TWS sends with them carry no request id and
  /// go to the order-update streams. An error reply for the request ends it with that error.
  Result<std::vector<Execution>> executions(const ExecutionFilter& filter);

  /// Opens an order-update stream: from now on it receives every openOrder, orderStatus,
  /// execDetails (live fills) and commissionReport, and every error message that belongs to no
  /// waiting request (order rejections, notices). Poll it with try_next(). Several streams may
  /// be open; each gets every message. Fails only when the connection is closed.
  Result<Stream<OrderUpdate>> order_updates();

  /// reqPnL for `account` and `model_code` (""): a stream of pnl messages that lasts until the
  /// connection closes (or TWS refuses the request). Dropping the stream sends cancelPnL.
  Result<Stream<Pnl>> pnl(std::string_view account, std::string_view model_code = "");

  /// placeOrder: writes the order (its order_id field is ignored; `order_id` is used) and awaits
  /// no reply. Fails when a text field holds anything but printable ASCII, a number is not
  /// finite, or the message cannot be written.
  Status place_order(int order_id, const Contract& contract, const Order& order);

  /// cancelOrder with `manual_cancel_time` (""): a stream of the order's orderStatus messages
  /// and of the error messages for its id (notices included). The stream ends with the error
  /// text at the first error message for the id that is not a notice (202 "Order Canceled"
  /// included, after it is delivered as an item), or when the connection closes. It has no time
  /// limit of its own: wait on it with a bounded next().
  Result<Stream<CancelUpdate>> cancel_order(int order_id, std::string_view manual_cancel_time = "");

  /// reqMatchingSymbols: the contract descriptions of the symbolSamples reply. A search sent
  /// within `symbol_search_gap` of the previous one's end first waits out the rest of the gap;
  /// concurrent callers take turns.
  Result<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);

  /// reqContractDetails: every contractData row until contractDataEnd. An unknown contract
  /// fails with TWS's error 200.
  Result<std::vector<ContractDetails>> contract_details(const Contract& contract);

  struct Impl;

 private:
  explicit TwsClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace larkdesk::tws
