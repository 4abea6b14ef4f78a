#pragma once
// The adapter's progress and diagnostic lines ("[ibkr] ..."), written to standard error.

#include <string_view>

namespace larkdesk::ibkr {

/// Writes `line` and a newline to standard error in one write, so that lines of several threads
/// never interleave.
void diag_line(std::string_view line);

}  // namespace larkdesk::ibkr
