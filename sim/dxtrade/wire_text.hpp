#pragma once
// Pure text helpers of the simulator: URL query decoding, Cookie header reading, Set-Cookie
// name/value extraction, gzip encoding and Atmosphere framing. No I/O.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dxsim {

/// Decodes %XX escapes and "+" (as a space). A malformed escape yields nothing.
std::optional<std::string> percent_decode(std::string_view text);

/// Splits a request target into its path and its decoded query pairs (in order; a name may
/// repeat). Returns nothing when an escape in the query is malformed.
struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  /// The first value of `name`, or nothing.
  std::optional<std::string> get(std::string_view name) const;
  /// How many times `name` occurs.
  size_t count(std::string_view name) const;
};
std::optional<Target> parse_target(std::string_view target);

/// Reads every cookie of the given "Cookie" header values ("a=1; b=2"), later ones winning.
std::map<std::string, std::string> parse_cookie_headers(const std::vector<std::string>& values);

/// The name and value of a Set-Cookie text ("sid=abc; Path=/"), or nothing without "=".
std::optional<std::pair<std::string, std::string>> set_cookie_pair(std::string_view set_cookie);

/// Gzip-encodes `data` (RFC 1952). Returns nothing when zlib fails.
std::optional<std::string> gzip(std::string_view data);
/// The gzip encoding of `count` copies of `c`, made without holding them all in memory.
std::optional<std::string> gzip_of_repeated(char c, std::size_t count);

/// Whether an Accept-Encoding value lists gzip (with a q-value other than 0).
bool accepts_gzip(std::string_view accept_encoding);

/// The length of UTF-8 `text` as Java and JavaScript count it: in UTF-16 code units (one per
/// character, two for a character past U+FFFF).
std::size_t utf16_length(std::string_view text);

/// One Atmosphere message with its size prefix: "{len}|{text}" (len = utf16_length(text)).
std::string atmosphere_message(std::string_view text);

/// One frame of several messages: each with its size prefix, joined by "|"
/// ("{len}|{a}|{len}|{b}").
std::string atmosphere_frame(const std::vector<std::string>& messages);

/// A random 36-character tracking id (8-4-4-4-12 lower-case hexadecimal digits).
std::string random_tracking_id();

}  // namespace dxsim
