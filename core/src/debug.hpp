#pragma once
// Timestamped diagnostic lines on standard error, with an optional file copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkdesk {

/// Writes "[%Y-%m-%d %H:%M:%S.mmm] {message}\n" (local time) to standard error in one write,
/// then appends the same line to the log file when one is set. Never fails; every failure of
/// the file step is ignored. Safe from any thread.
void log_always(std::string_view message);

/// Sets or clears the file that log_always also appends to (absent at start).
void set_log_path(std::optional<std::filesystem::path> path);

/// The line log_always writes for `message` at the local time `local_ms_since_epoch`; exposed
/// for tests.
std::string format_log_line(std::string_view message, long long local_ms_since_epoch);

}  // namespace larkdesk
