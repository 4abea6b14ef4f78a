#pragma once
// The platform address of the configuration: what is accepted before anything is sent to it.

#include <string>
#include <string_view>

#include "error.hpp"

namespace larkdesk {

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
