#pragma once
// Decoders of the messages TWS sends: each takes the fields of one frame (field 0 is the
// message id) and the negotiated server version and returns a record, reading version-gated
// fields only where that version sends them. Pure functions; every failure (a missing field, a
// non-numeric number, a count larger than the message) is an Error::io naming the message and
// the field.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace larkdesk::tws {

/// Incoming message ids.
namespace in {
inline constexpr int kOrderStatus = 3;
inline constexpr int kError = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecDetails = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecDetailsEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
}  // namespace in

/// The server's answer to the hello: its version and connection time.
struct ServerHello {
  int server_version = 0;
  std::string connection_time;
};
/// Fails for anything but two fields with a numeric version (and for the redirect answer -1).
Result<ServerHello> decode_server_hello(const FieldViews& fields);

struct NextValidId {
  int order_id = 0;
};
struct ManagedAccounts {
  std::vector<std::string> accounts;
};
struct AccountSummaryMsg {
  int req_id = 0;
  AccountSummaryRow row;
};
struct AccountSummaryEnd {
  int req_id = 0;
};
struct PositionEnd {};
struct OpenOrderEnd {};
struct ExecDetailsEnd {
  int req_id = 0;
};
struct SymbolSamples {
  int req_id = 0;
  std::vector<ContractDescription> descriptions;
};
struct ContractDataMsg {
  int req_id = 0;
  ContractDetails details;
};
struct ContractDataEnd {
  int req_id = 0;
};
struct PnlMsg {
  int req_id = 0;
  Pnl pnl;
};
struct CurrentTime {
  std::int64_t time = 0;
};
/// A message this client does not implement; skipped whole.
struct Unhandled {
  int id = 0;
};

using Incoming =
    std::variant<NextValidId, ManagedAccounts, TwsMessage, AccountSummaryMsg, AccountSummaryEnd,
                 PositionRow, PositionEnd, OpenOrder, OrderStatus, OpenOrderEnd, Execution,
                 ExecDetailsEnd, CommissionReport, SymbolSamples, ContractDataMsg, ContractDataEnd,
                 PnlMsg, CurrentTime, Unhandled>;

/// Decodes one message. A message id that is not a number fails; an unknown id is Unhandled.
/// The result owns its text: `fields` and their bytes may go once it returns.
Result<Incoming> decode_message(const FieldViews& fields, int server_version);

}  // namespace larkdesk::tws
