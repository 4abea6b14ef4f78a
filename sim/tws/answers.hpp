#pragma once
// The simulated gateway's answers to one client's requests, from the scenario and the gateway's
// order book: managed accounts, order ids, account summary, positions, open orders, P&L, symbol
// and contract searches, and the life cycle of placed and cancelled orders, each laid out for the
// negotiated version.

#include <optional>
#include <string>
#include <vector>

#include "gateway_state.hpp"
#include "scenario.hpp"
#include "wire.hpp"

namespace ibgw {

/// `s` as a whole decimal number in `v`; false when it is empty or holds anything else.
bool to_int(const std::string& s, long long& v);

/// The answers of one connection. The session sets the version once the handshake agreed on it
/// and the client id once startApi took it. Called on the connection's thread only; the shared
/// order book is read and changed under its mutex.
class Answers {
 public:
  explicit Answers(Shared& sh) : sh_(sh) {}

  int version() const { return version_; }
  void set_version(int version) { version_ = version; }
  std::optional<int> client_id() const { return client_id_; }
  void set_client_id(int id) { client_id_ = id; }

  /// Whether the scenario switches on the failure `mode` (for message `id`: "mode:id").
  bool failing(const std::string& mode) const { return sh_.sc.failures.count(mode) > 0; }
  bool failing(const std::string& mode, int id) const {
    return failing(mode + ":" + std::to_string(id));
  }

  /// An error message about request or order `id` (-1: about none).
  Fields error(int id, int code, const std::string& text) const;
  /// The scenario's notices, as errors about no request.
  std::vector<Fields> notices() const;
  /// The managedAccounts message.
  Fields managed_accounts() const;
  /// The request id or order id a request's error refers to; -1 when it has none.
  static int subject_id(const Fields& f);
  /// The frames that answer message `id` with the fields `f`, in order; empty when the gateway
  /// does not answer it.
  std::vector<Fields> answer(int id, const Fields& f);

 private:
  // Rows with the notices after the first one, as real gateways interleave them.
  void with_notices(std::vector<Fields>& out, std::vector<Fields> rows) const;
  Fields open_order(const OrderSpec& o, const std::string& status) const;
  static Fields order_status(const OrderSpec& o, const std::string& status,
                             const std::string& filled, const std::string& remaining,
                             const std::string& avg, const std::string& last);
  Fields symbol_samples(const std::string& req_id, const std::vector<ContractSpec>& list) const;
  static Fields contract_data(const std::string& req_id, const ContractSpec& c);
  static int to_id(const std::string& s);
  static Fields exec_details(const std::string& req_id, const ExecutionSpec& e,
                             const std::string& time, const std::string& exchange);
  std::vector<Fields> executions(const Fields& f) const;
  std::vector<Fields> place_order(const Fields& f);
  std::vector<Fields> cancel_order(const Fields& f);

  Shared& sh_;
  int version_ = 0;
  std::optional<int> client_id_;
};

}  // namespace ibgw
