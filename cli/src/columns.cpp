/*
 * Measures and cuts text by its UTF-8 lead bytes, so a two-byte "é" takes one column when padded.
 */
#include "columns.hpp"

namespace larkdesk::cli {

namespace {
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!is_continuation(static_cast<unsigned char>(c))) ++n;
  return n;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = char_count(text);
  // The test also guards the unsigned subtraction, which would wrap for text wider than the
  // column.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::size_t n = char_count(text);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out.append(text);
  return out;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // Stopping at the next lead byte keeps the last character whole: "aéb" cut to 2 returns three
    // bytes, "aé".
    if (seen == max_chars) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

// A present but empty string is returned as it is, without the fallback.
std::string text_or(const std::optional<std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

std::string text_or(const OptText& value, std::string_view fallback) {
  return value.value_or(fallback);
}

}  // namespace larkdesk::cli
