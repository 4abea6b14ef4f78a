#pragma once
// Timestamped diagnostic lines, with an optional file copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"

namespace larkdesk {

/// Says "[%Y-%m-%d %H:%M:%S.mmm] {message}" on env.diag, stamped with the local time of
/// env.clock.system_now(), then appends the same line and a line feed to the log file when one
/// is set. Never fails; every failure of the file step is ignored. Safe from any thread.
void log_always(const Env& env, std::string_view message);

/// Sets or clears the file that log_always also appends to (absent at start).
void set_log_path(std::optional<std::filesystem::path> path);

/// The line log_always says for `message` at the local time `local_ms_since_epoch`, without a
/// line feed; exposed for tests.
std::string format_log_line(std::string_view message, long long local_ms_since_epoch);

}  // namespace larkdesk
