#pragma once
// UTF-8 validation for text that arrives from outside (files, environment, secret store).

#include <string_view>

namespace larkdesk {

/// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace larkdesk
