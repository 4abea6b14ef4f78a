/*
 * Filters in one forward pass over the bytes, so the result is never longer than the input.
 */
#include "terminal_text.hpp"

namespace larkdesk::cli {

void append_terminal_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control, written as two bytes
      // Skips the pair's second byte: C2 85 becomes one '?', not a '?' followed by a stray 85.
      ++i;
    } else {
      out += text[i];
    }
  }
}

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_terminal_text(out, text);
  return out;
}

}  // namespace larkdesk::cli
