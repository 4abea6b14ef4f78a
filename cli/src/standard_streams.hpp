#pragma once
// The three standard descriptors of the process.

namespace larkdesk::cli {

/// Which of descriptors 0, 1 and 2 the process was started without.
struct ClosedStandardStreams {
  bool in = false;
  bool out = false;
  bool err = false;
};

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no socket or file
/// opened later takes a standard stream's number (a report written to standard output would go
/// into it). Only system calls: safe before the program's initialisers have run.
ClosedStandardStreams reopen_closed_standard_streams();

}  // namespace larkdesk::cli
