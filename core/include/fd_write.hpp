#pragma once
// Whole writes to a file descriptor, for the diagnostics on standard error and the files the
// program writes.

#include <string_view>

namespace larkdesk {

/// Writes all of `data` to `fd`, retrying interrupted and partial writes. Returns 0, or the
/// errno value of the first other failure (what was written before it stays written).
int write_all(int fd, std::string_view data);

/// Writes `line` and a line feed to standard error in one write (retried like write_all).
/// Failures are ignored. Safe from any thread.
void write_stderr_line(std::string_view line);

}  // namespace larkdesk
