/*
 * Builds the headers, cookies and URLs of a browser-like session and performs the account switch.
 * Cookies from responses collect in a CookieJar, whose to_header_string output callers pass to the
 * header builders, so a response must be merged before the next request's headers are made. The
 * XHR builders share one header set and differ only in whether the CSRF token and tracking id are
 * present. switch_account ties the pieces together on a jar that its caller keeps locked if it is
 * shared.
 */
#include "dxtrade/auth.hpp"

#include <fmt/format.h>

#include <optional>

#include "quoted_text.hpp"

namespace larkdesk::dxtrade {
namespace {

// The result is a view into `s`, so it must not outlive the text it came from.
std::string_view trim(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kSecChUa =
    "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";
constexpr std::string_view kHtmlAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
    "*/*;q=0.8";

void add(net::Headers& h, std::string_view name, std::string_view value) {
  h.emplace_back(std::string(name), std::string(value));
}

// Rows 8 to 13 of the browser header table.
void add_client_hints(net::Headers& h, bool page) {
  add(h, "Sec-CH-UA", kSecChUa);
  add(h, "Sec-CH-UA-Mobile", "?0");
  add(h, "Sec-CH-UA-Platform", "\"Linux\"");
  add(h, "Sec-Fetch-Dest", page ? "document" : "empty");
  add(h, "Sec-Fetch-Mode", page ? "navigate" : "cors");
  add(h, "Sec-Fetch-Site", page ? "none" : "same-origin");
}

}  // namespace

// Only the pair before the first ';' is kept; attributes such as Path are dropped. The split is at
// the first '=', so "a=b=c; Path=/" stores "b=c" under "a". A repeated name replaces the earlier
// value, and a pair without '=' is ignored.
void CookieJar::merge_set_cookie(std::string_view value) {
  std::string_view first = value.substr(0, value.find(';'));
  auto eq = first.find('=');
  if (eq == std::string_view::npos) return;
  cookies_[std::string(trim(first.substr(0, eq)))] = std::string(trim(first.substr(eq + 1)));
}

void CookieJar::merge_from_response(const net::HttpResponse& response) {
  for (const std::string& v : response.header_values("set-cookie")) merge_set_cookie(v);
}

// Two cookies give "a=1; b=2"; an empty jar gives an empty string.
std::string CookieJar::to_header_string() const {
  std::string out;
  for (const auto& [name, value] : cookies_) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::vector<std::string> CookieJar::names() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : cookies_) out.push_back(name);
  return out;
}

net::Headers login_page_headers() {
  net::Headers h;
  add(h, "Accept", kHtmlAccept);
  add(h, "Accept-Language", "en-US,en;q=0.9");
  add(h, "Accept-Encoding", "gzip, deflate, br, zstd");
  add_client_hints(h, true);
  add(h, "Sec-Fetch-User", "?1");
  add(h, "Upgrade-Insecure-Requests", "1");
  return h;
}

namespace {

/// The browser's header set of an XHR call; the CSRF and tracking-id rows only when given.
net::Headers xhr_headers(std::string_view base_url, std::optional<std::string_view> csrf_token,
                         std::optional<std::string_view> tracking_id,
                         std::string_view cookie_header) {
  net::Headers h;
  add(h, "Content-Type", "application/json; charset=UTF-8");
  add(h, "Accept", "*/*");
  add(h, "Accept-Language", "en-US,en;q=0.9");
  add(h, "Accept-Encoding", "gzip, deflate, br, zstd");
  add(h, "X-Requested-With", "XMLHttpRequest");
  if (csrf_token) add(h, "X-CSRF-Token", *csrf_token);
  if (tracking_id) add(h, "X-Atmosphere-tracking-id", *tracking_id);
  add_client_hints(h, false);
  add(h, "Origin", base_url);
  // The slash is appended here, so `base_url` is expected to come without a trailing one.
  add(h, "Referer", std::string(base_url) + "/");
  add(h, "Cookie", cookie_header);
  return h;
}

}  // namespace

net::Headers login_headers(std::string_view base_url, std::string_view cookie_header) {
  return xhr_headers(base_url, std::nullopt, std::nullopt, cookie_header);
}

net::Headers json_call_headers(std::string_view base_url, std::string_view csrf_token,
                               std::string_view tracking_id, std::string_view cookie_header) {
  return xhr_headers(base_url, csrf_token, tracking_id, cookie_header);
}

net::Headers account_switch_headers(std::string_view base_url, std::string_view csrf_token,
                                    std::string_view cookie_header) {
  return xhr_headers(base_url, csrf_token, std::nullopt, cookie_header);
}

// A reduced set: neither the browser hints nor Origin and Referer are sent.
net::Headers settings_headers(std::string_view csrf_token, std::string_view cookie_header) {
  net::Headers h;
  add(h, "Content-Type", "application/json; charset=UTF-8");
  add(h, "X-CSRF-Token", csrf_token);
  add(h, "Cookie", cookie_header);
  return h;
}

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // A plain char may be negative, and shifting it would index outside kHex. As unsigned, byte
    // 0xE9 splits into 14 and 9 and becomes "%E9"; a space becomes "%20".
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

net::HeaderList upgrade_headers(std::string_view base_url, std::string_view cookie_header,
                                std::string_view key) {
  std::string_view host = base_url;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos)
    host.remove_prefix(scheme + 3);
  // With the scheme already removed, this cuts any path but keeps a port: "name:8443/path" leaves
  // "name:8443". Without a slash, find returns npos and substr keeps the whole text.
  host = host.substr(0, host.find('/'));
  return {
      {"Host", std::string(host)},
      {"Cookie", std::string(cookie_header)},
      {"Origin", std::string(base_url)},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", std::string(key)},
  };
}

std::string websocket_url(std::string_view base_url) {
  std::string base(base_url);
  // The secure scheme maps to the secure WebSocket scheme and plain http to plain ws; a base with
  // neither passes through unchanged.
  replace_all(base, "https://", "wss://");
  replace_all(base, "http://", "ws://");
  return fmt::format(
      "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
      "&sessionState=dx-new&guest-mode=false",
      base, "0");
}

// Encoding keeps the id within its one parameter: "7&x" is sent as "7%26x" rather than starting a
// second parameter.
std::string account_switch_url(std::string_view base_url, std::string_view account_id) {
  return fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                     encode_query_value(account_id));
}

Status switch_account(net::HttpClient& client, std::string_view base_url,
                      std::string_view csrf_token, std::string_view account_id,
                      CookieJar& locked_jar, SwitchRefusal refusal, Diagnostics& diag) {
  // The Cookie header is a snapshot of the jar taken before sending. A shared jar must therefore
  // stay locked until the answer's cookies are merged, or another request could go out with the
  // old ones.
  net::HttpRequest request{
      "POST", account_switch_url(base_url, account_id),
      account_switch_headers(base_url, csrf_token, locked_jar.to_header_string()), std::string()};
  auto answer = client.send(request);
  if (answer) {
    locked_jar.merge_from_response(*answer);
    return {};
  }
  // An error without a response means there is no answer to judge, so it fails under either
  // refusal policy.
  if (!answer.error().response) return fail(net::to_error(answer.error()));
  const net::HttpResponse& r = *answer.error().response;
  // A refusal can set cookies too, so they are merged before the policy decides the result.
  locked_jar.merge_from_response(r);
  if (refusal == SwitchRefusal::Fail) return fail(net::to_error(answer.error()));
  // Under the tolerant policy the refusal is only logged and the call still succeeds, so success
  // there does not prove that the account changed. A body that cannot be read as text is logged as
  // an empty excerpt.
  auto body = net::body_text(r);
  diag.line(fmt::format("[auth] switch_account got {} for account {}: {}", r.status, account_id,
                        body ? quoted_excerpt(*body) : std::string()));
  return {};
}

}  // namespace larkdesk::dxtrade
