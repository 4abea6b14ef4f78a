/*
 * Scans JSON text byte by byte without parsing it, stepping over whole strings so that brackets
 * inside them do not count as nesting.
 */
#include "json/text_scan.hpp"

namespace larkdesk::json {

std::size_t past_string(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character too, so the quote in \" does not end the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = past_string(text, i) - 1;  // the loop steps past the closing quote
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace larkdesk::json
