/*
 * Converts between UTF-8 bytes and code points, and checks whole strings by decoding them one
 * sequence after another. Decoding is strict, while encoding trusts its caller to pass a valid
 * code point.
 */
#include "utf8.hpp"

#include <cstddef>

namespace larkdesk {

/// Decodes one UTF-8 sequence at `pos`; nullopt (pos unchanged) when it is not valid.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  // There is no bounds check here: `pos` must be below s.size() on entry, and the length test
  // below covers the bytes that follow.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  std::size_t len;
  char32_t cp;
  if (c < 0x80) {
    ++pos;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by length and rejects overlong forms: C0 80 decodes to 0, below the 0x80 that
  // two bytes must reach.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

// Surrogates and values past U+10FFFF are not checked for; unescape_text replaces lone surrogates
// before it calls this. U+20AC becomes E2 82 AC.
void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (!decode_utf8(s, pos)) return false;
  return true;
}

}  // namespace larkdesk
