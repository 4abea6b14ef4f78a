#pragma once
// UTF-8 validation for text that arrives from outside (files, environment, secret store).

#include <optional>
#include <string>
#include <string_view>

namespace larkdesk {

/// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

/// Decodes the UTF-8 sequence at `pos` and moves `pos` past it; nullopt (pos unchanged) when it
/// is not well-formed.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos);

/// Appends the UTF-8 form of `cp` (a valid code point) to `out`.
void encode_utf8(char32_t cp, std::string& out);

}  // namespace larkdesk
