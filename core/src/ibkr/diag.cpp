/*
 * Joins text and newline in one buffer before the single fwrite and flush.
 */
#include "ibkr/diag.hpp"

#include <cstdio>
#include <string>

namespace larkdesk::ibkr {

void diag_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace larkdesk::ibkr
