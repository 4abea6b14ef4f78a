#include "terminal_text.hpp"

namespace larkdesk::cli {

void append_terminal_text(std::string& out, std::string_view text) {
  std::size_t i = out.size();
  out += text;
  for (; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F) {
      out[i] = '?';
    } else if (c == 0xC2 && i + 1 < out.size()) {
      auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out[i] = '?';
        out.erase(i + 1, 1);
      }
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
