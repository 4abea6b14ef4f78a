#pragma once
// The DXtrade session's cookies, the browser header sets of its requests, and the account
// switch request.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "diagnostics.hpp"
#include "error.hpp"
#include "net/http_client.hpp"
#include "net/websocket.hpp"

namespace larkdesk::dxtrade {

/// The program's own copy of the session cookies: name -> value, nothing else. Entries are
/// only added or overwritten, never removed.
class CookieJar {
 public:
  /// Stores the cookie of every "set-cookie" header (any letter case) of the answer, in order:
  /// the part before the first ";" split at its first "=", name and value trimmed. Values
  /// without "=" are skipped. Never fails.
  void merge_from_response(const net::HttpResponse& response);
  void merge_set_cookie(std::string_view set_cookie_value);
  /// "name=value" pairs joined by "; "; the empty text for an empty jar.
  std::string to_header_string() const;
  /// The cookie names, for diagnostics (never the values).
  std::vector<std::string> names() const;
  std::size_t size() const { return cookies_.size(); }

 private:
  std::map<std::string, std::string> cookies_;
};

/// The jar shared by a session's handle; every access holds `mutex`.
struct SharedCookieJar {
  std::mutex mutex;
  CookieJar jar;
};

/// The browser user agent (also the HTTPS client's setting).
inline constexpr std::string_view kUserAgent = net::kBrowserUserAgent;

/// Header sets, in the order they are sent.
/// The login page GET (no Cookie header).
net::Headers login_page_headers();
/// The login POST.
net::Headers login_headers(std::string_view base_url, std::string_view cookie_header);
/// Every JSON call after login (sixteen headers).
net::Headers json_call_headers(std::string_view base_url, std::string_view csrf_token,
                               std::string_view tracking_id, std::string_view cookie_header);
/// The account switch POST.
net::Headers account_switch_headers(std::string_view base_url, std::string_view csrf_token,
                                    std::string_view cookie_header);
/// The HTTPS fallback of the stock-route settings PUT.
net::Headers settings_headers(std::string_view csrf_token, std::string_view cookie_header);

/// The push channel's upgrade request, in order: Host, Cookie, Origin, Connection, Upgrade,
/// Sec-WebSocket-Version, Sec-WebSocket-Key (with `key`).
net::HeaderList upgrade_headers(std::string_view base_url, std::string_view cookie_header,
                                std::string_view key);
/// The push channel's address: "{base with wss/ws scheme}/client/connector?
/// X-Atmosphere-tracking-id=0&...".
std::string websocket_url(std::string_view base_url);

/// "{base_url}/api/accounts/switch?accountId={id, percent-encoded}".
std::string account_switch_url(std::string_view base_url, std::string_view account_id);

/// What an error status answering the account switch means.
enum class SwitchRefusal {
  /// Written to the diagnostics, and the switch counts as done (the login's switch).
  Warn,
  /// The switch fails with the Http error of the answer (a front end's switch).
  Fail,
};

/// Posts the account switch with an empty body; `locked_jar` is held by the caller for the
/// whole call and receives the answer's cookies (of an error answer too). A request without an
/// answer fails (Error::http). An error status, with SwitchRefusal::Warn, is written to `diag`
/// ("[auth] switch_account got {status} for account {id}: {body}", the body cut to its first
/// KiBs) and counts as success; with SwitchRefusal::Fail it is the Http error.
Status switch_account(net::HttpClient& client, std::string_view base_url,
                      std::string_view csrf_token, std::string_view account_id,
                      CookieJar& locked_jar, SwitchRefusal refusal, Diagnostics& diag);

/// Percent-encodes a URL query value: everything but A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string encode_query_value(std::string_view value);

}  // namespace larkdesk::dxtrade
