#pragma once
// Bounding the text of a peer that is quoted in an error or a diagnostic line.

#include <cstddef>
#include <string>
#include <string_view>

namespace larkdesk {

/// How much of a peer's text an error quotes.
inline constexpr std::size_t kQuotedTextLimit = 4096;

/// `text` itself when it has at most `limit` bytes; otherwise its first `limit` bytes (cut back
/// to the start of a UTF-8 sequence) followed by "... [N more bytes]", N being the count of
/// bytes left out.
std::string quoted_excerpt(std::string_view text, std::size_t limit = kQuotedTextLimit);

}  // namespace larkdesk
