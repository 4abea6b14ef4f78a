#pragma once
// The messages the client sends, as field lists (frame them with encode_frame). Pure functions
// of their arguments and the negotiated server version; layouts as TWS expects them for server
// versions kMinServerVersion..kMaxServerVersion. Encoders taking text fail when a text is not
// printable ASCII or a number is not finite.

#include <string_view>

#include "error.hpp"
#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace larkdesk::tws {

/// Outgoing message ids.
namespace out {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractDetails = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnL = 92;
inline constexpr int kCancelPnL = 93;
}  // namespace out

Fields encode_start_api(int client_id);
Fields encode_req_ids();
Fields encode_req_managed_accts();
Result<Fields> encode_req_account_summary(int req_id, std::string_view group,
                                          std::string_view tags);
Fields encode_cancel_account_summary(int req_id);
Fields encode_req_positions();
Fields encode_cancel_positions();
Fields encode_req_all_open_orders();
Result<Fields> encode_req_pnl(int req_id, std::string_view account, std::string_view model_code);
Fields encode_cancel_pnl(int req_id);
/// placeOrder for a plain (non-combo) order: 115 fields at 176, fewer below 169 and 166.
Result<Fields> encode_place_order(int order_id, const Contract& contract, const Order& order,
                                  int server_version);
Result<Fields> encode_cancel_order(int order_id, std::string_view manual_cancel_time,
                                   int server_version);
/// reqExecutions (version 3) for request `req_id`.
Result<Fields> encode_req_executions(int req_id, const ExecutionFilter& filter);
Result<Fields> encode_req_matching_symbols(int req_id, std::string_view pattern);
Result<Fields> encode_req_contract_details(int req_id, const Contract& contract,
                                           int server_version);

}  // namespace larkdesk::tws
