/*
 * Decides from the text alone whether a configured address may be used. authority_span marks off
 * the part between scheme and path, and both the redaction and the full check build on it, so they
 * agree on where the host lies. Refusals are built by refused(), which quotes the address with its
 * user info removed. apply_base_url_rule picks the short or the full check by broker type and,
 * after the full one, stores the normalized address back.
 */
#include "base_url.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ascii.hpp"
#include "config.hpp"

namespace larkdesk {
namespace {

/// Where the authority of `url` starts and ends (after "://", up to the first "/", "?" or "#").
std::pair<std::size_t, std::size_t> authority_span(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  return {start, end};
}

bool is_reg_name_char(char c) {
  // The cast is needed because isalnum is undefined for a negative char. "%" is not in the set, so
  // a percent-encoded host name is refused.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

constexpr std::string_view kUserInfoRefused =
    "user info (a user name or password before \"@\") is not allowed in the address; the "
    "credentials belong in the secret store";

Error refused(std::string_view url, std::string_view why) {
  return Error::config(fmt::format("Invalid base_url \"{}\": {}", without_user_info(url), why));
}

}  // namespace

std::string without_user_info(std::string_view url) {
  auto [start, end] = authority_span(url);
  std::string_view authority = url.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

Status check_no_user_info(std::string_view url) {
  if (without_user_info(url) != url) return fail(refused(url, kUserInfoRefused));
  return {};
}

Result<std::string> check_base_url(std::string_view url) {
  constexpr std::string_view kExpected = "expected an http:// or https:// address with a host name";
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail(refused(url, kExpected));
  std::string_view scheme = url.substr(0, scheme_end);
  bool tls = ascii_iequals(scheme, "https");
  if (!tls && !ascii_iequals(scheme, "http")) return fail(refused(url, kExpected));

  auto [start, end] = authority_span(url);
  std::string_view authority = url.substr(start, end - start);
  // Tested before the host is split off, since the colon in "user:password@host" would otherwise
  // be taken for the start of a port.
  if (authority.find('@') != std::string_view::npos) return fail(refused(url, kUserInfoRefused));
  // Paths are appended to the address; after a "#" they would be cut off by one reader of the
  // address and not by another, which could then take a later part of it for the host.
  if (url.find('#') != std::string_view::npos)
    return fail(refused(url, "a fragment (\"#\") is not allowed in the address"));

  // Host: a bracketed IPv6 literal or a name / IPv4 address; then an optional ":port".
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(refused(url, "malformed IPv6 host"));
    // The brackets are dropped here: "[::1]:8080" gives host "::1" and port "8080".
    host = authority.substr(1, close - 1);
    std::string text(host);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
      return fail(refused(url, "malformed IPv6 host"));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(refused(url, "malformed host"));
      has_port = true;
      port = after.substr(1);
    }
  } else {
    // The first colon ends the host, so an unbracketed "::1" leaves it empty and is refused just
    // below.
    if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return fail(refused(url, kExpected));
    if (!std::all_of(host.begin(), host.end(), is_reg_name_char))
      return fail(refused(url, "malformed host name"));
  }
  if (has_port) {
    bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // At most five digits reach stoul, so it cannot throw. "0", "65536" and the empty port of
    // "host:" are refused.
    if (!digits || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return fail(refused(url, "malformed port"));
  }

  // Plain http carries the password in clear: only to this machine.
  if (!tls && !is_loopback_host(host))
    return fail(refused(url, fmt::format("plain http is allowed only to a loopback host "
                                         "(127.0.0.0/8, ::1, localhost); {} needs https",
                                         host)));

  std::string normalized(tls ? "https" : "http");
  normalized += url.substr(scheme_end);
  return normalized;
}

Status apply_base_url_rule(BrokerConfig& broker) {
  // For Ibkr the address is left as written and may even be empty.
  if (broker.broker_type == BrokerType::Ibkr) return check_no_user_info(broker.base_url);
  auto checked = check_base_url(broker.base_url);
  if (!checked) return fail(checked.error());
  broker.base_url = std::move(*checked);
  return {};
}

}  // namespace larkdesk
