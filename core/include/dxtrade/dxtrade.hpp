#pragma once
// The DXtrade session: connect (login, push channel, account selection) and DxTradeHandle, the
// DXtrade implementation of BrokerHandle.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "config.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/timings.hpp"
#include "error.hpp"
#include "net/http_client.hpp"
#include "secret_store.hpp"

namespace larkdesk::dxtrade {

/// Logs into the platform at config.broker.base_url with the credentials load_credentials
/// gives for the run-time pair of config.broker and `store`, opens the push channel, selects the
/// configured account, applies the live-account guard and settles the default stock route. Blocks
/// the calling thread (at least 4 s when an account is selected). Errors: Config (credentials),
/// Http (login page, login, switch), Io ("Failed to read JSON: ..."), Login ("Login failed:
/// ..."), WebSocket (push channel), LiveAccountGuard. Writes "[connect] ..." progress lines to
/// the diagnostics of timings.env; never prints the password, the CSRF token or cookie values.
Result<BrokerSession> connect(const Config& config, SecretStore& store);
Result<BrokerSession> connect(const Config& config, SecretStore& store,
                              const ConnectTimings& timings);

/// The current account of a session, shared by the handle's callers.
struct SharedAccount {
  std::mutex mutex;
  std::optional<std::string> id;
};

/// The fields of a DXtrade session's handle (connect fills them).
struct DxTradeHandleFields {
  std::string base_url;       // without trailing "/"
  std::string csrf_token;     // possibly empty
  std::string tracking_id;    // of the last push-channel handshake
  std::optional<std::string> default_stock_route;
  std::shared_ptr<net::HttpClient> http_client;
  std::shared_ptr<SharedCookieJar> cookies;
  std::shared_ptr<SharedAccount> current_account;
  bool allow_live = false;
  /// The sink of the handle's lines ("[order] ...", "[auth] ..."). Never null; outlives the
  /// handle.
  const Env* env = &real_env();
};

/// Requests to a DXtrade session. Safe to call from several threads at once: the cookie jar
/// and the current account each have their own mutex, never held together.
class DxTradeHandle final : public BrokerHandle {
 public:
  explicit DxTradeHandle(DxTradeHandleFields fields);

  Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                  double quantity, std::string_view order_type,
                                  std::optional<double> limit_price,
                                  std::optional<double> stop_price, std::string_view tif,
                                  std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override;
  Result<std::string> cancel_order(std::string_view account_id,
                                   std::string_view order_id) override;
  Result<std::string> close_position(std::string_view position_code,
                                     std::string_view symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
  Result<Instrument> get_instrument_info(std::string_view symbol) override;
  /// Posts the switch with the jar locked for the whole request; on success records the account
  /// as current. No answer or an error status fails (Error::http) and leaves the current
  /// account as it was.
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(const std::vector<std::string>& symbols) override;
  Status subscribe_depth(const std::vector<std::string>& add,
                         const std::vector<std::string>& remove) override;
  Status subscribe_timeandsale(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove) override;
  std::string_view broker_name() const override { return "dxtrade"; }
  /// Posts the history request; the orders arrive pushed. No answer or an error status fails
  /// (Error::http).
  Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Status request_short_locate(std::string_view symbol, std::int64_t quantity,
                              std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;

  /// The sixteen headers of every JSON call, with the jar as it is now. Takes the jar's lock;
  /// the caller must not hold it.
  net::Headers auth_headers() const;

  /// Logs "[sls] Cookie keys: [...] (len=N)" in `env`; the caller holds the jar's lock.
  static void log_cookie_keys(const Env& env, const CookieJar& locked_jar);
  /// The body of a failed request (merging an error answer's cookies into the jar), logged;
  /// the empty text for a failure without an answer. Never fails.
  static std::string extract_error_body(const Env& env, net::HttpFailure failure,
                                        SharedCookieJar& jar);
  /// "REJECTED: {reason}" from a non-empty "message" or else "error" string member.
  static std::optional<std::string> parse_sls_error(std::string_view body);

  const std::string& base_url() const { return f_.base_url; }
  const std::string& csrf_token() const { return f_.csrf_token; }
  const std::string& tracking_id() const { return f_.tracking_id; }
  const std::optional<std::string>& default_stock_route() const {
    return f_.default_stock_route;
  }
  bool allow_live() const { return f_.allow_live; }
  std::optional<std::string> current_account() const;

 private:
  net::HttpResult json_call(std::string_view method, std::string url,
                            std::optional<std::string> body) const;
  Status short_locate_call(std::string_view word, std::string url);

  DxTradeHandleFields f_;
};

}  // namespace larkdesk::dxtrade
