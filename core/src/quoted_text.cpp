#include "quoted_text.hpp"

#include <fmt/format.h>

namespace larkdesk {

std::string quoted_excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... [{} more bytes]", text.substr(0, cut), text.size() - cut);
}

}  // namespace larkdesk
