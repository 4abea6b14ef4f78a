#pragma once
// The platform address of the configuration: what is accepted before anything is sent to it.

#include <string>
#include <string_view>

#include "error.hpp"

namespace larkdesk {

struct BrokerConfig;

/// The base-address rule of the configured broker, applied wherever a configuration is about to
/// be used (after loading, after the broker type is overridden): a DXtrade base_url must pass
/// check_base_url and is replaced by its checked form; an Interactive Brokers one is only ever
/// shown and must hold no user info (check_no_user_info). Fails with that check's Error::config,
/// leaving `broker` as it was.
Status apply_base_url_rule(BrokerConfig& broker);

/// Checks a configured base URL and returns it with its scheme in lower case. Accepted: an
/// "http://" or "https://" address (scheme in any letter case) with a host and an optional
/// decimal port, followed by nothing or a path. Refused, each with Error::config naming the
/// address without any user info:
///   - another scheme, no scheme, no host or a malformed host or port;
///   - user info ("user:password@"): credentials belong in the secret store;
///   - plain http to a host that is not loopback (127.0.0.0/8, ::1, localhost).
/// Pure: resolves nothing and sends nothing.
Result<std::string> check_base_url(std::string_view url);

/// Only the user-info refusal of check_base_url: for an address that is shown but not used.
Status check_no_user_info(std::string_view url);

/// The address as it may be shown: any user info before an "@" of the authority is left out.
std::string without_user_info(std::string_view url);

/// Whether `host` is "localhost", an address of 127.0.0.0/8 or ::1 (an IPv6 literal with or
/// without the brackets of its URL form).
bool is_loopback_host(std::string_view host);

}  // namespace larkdesk
