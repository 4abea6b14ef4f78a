#pragma once
// The account selection step of a DXtrade login: switch to the configured account, drain the
// push channel, reopen it when the account changed, apply the live-account guard and settle the
// default stock route.

#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/timings.hpp"
#include "dxtrade/ws.hpp"
#include "error.hpp"
#include "net/http_client.hpp"

namespace larkdesk::dxtrade {

struct LoginContext {
  net::HttpClient& client;
  std::string_view base_url;
  std::string_view csrf_token;
  CookieJar& jar;  // not yet shared: no lock needed during connect
};

struct Selection {
  /// The state, tracking id and socket the session keeps (of the first or a second handshake).
  HandshakeResult push;
  std::optional<std::string> default_stock_route;
};

/// Runs the selection after the first handshake. Writes its "[connect] ..." lines to the
/// diagnostics of timings.env and waits on its clock. Fails with the switch's Http error, the second handshake's WebSocket error or
/// LiveAccountGuard.
Result<Selection> select_account(const AccountConfig& account, const LoginContext& login,
                                 HandshakeResult first, const ConnectTimings& timings);

/// "None" or "Some(\"id\")".
std::string debug_optional_text(const std::optional<std::string>& v);

}  // namespace larkdesk::dxtrade
