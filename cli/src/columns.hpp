#pragma once
// Column layout for the text tables: widths count characters (Unicode code points), pad with
// spaces and never cut; cutting is explicit and never splits a UTF-8 sequence.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "opt_text.hpp"

namespace larkdesk::cli {

/// Number of characters in `text`: UTF-8 lead bytes; a stray continuation byte counts as none.
std::size_t char_count(std::string_view text);

/// `text` followed by spaces up to `width` characters (like "{:<W}").
std::string pad_right(std::string_view text, std::size_t width);

/// Spaces and then `text`, `width` characters in all (like "{:>W}").
std::string pad_left(std::string_view text, std::size_t width);

/// The first `max_chars` characters of `text` (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t max_chars);

/// The text of an optional cell, or `fallback` when it is absent.
std::string text_or(const std::optional<std::string>& value, std::string_view fallback);
std::string text_or(const OptText& value, std::string_view fallback);

}  // namespace larkdesk::cli
