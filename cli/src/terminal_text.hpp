#pragma once
// Broker text on its way to a terminal. A control character in a symbol or a status would move
// the cursor, clear the screen or start a forged row, so each one is shown as '?', as ls does.

#include <string>
#include <string_view>

namespace larkdesk::cli {

/// Appends `text` to `out` with each control character replaced by one '?': C0 (U+0000 to
/// U+001F), DEL (U+007F) and C1 (U+0080 to U+009F, the UTF-8 pairs C2 80 to C2 9F). Every other
/// byte, malformed UTF-8 included, is copied as it is, so the count of characters (char_count)
/// stays the same and column widths do not move.
void append_terminal_text(std::string& out, std::string_view text);

/// The same as a new text.
std::string terminal_text(std::string_view text);

}  // namespace larkdesk::cli
