#pragma once
// The diagnostics seam: progress and warning lines ("[connect] ...", "[ibkr] ...") go to a
// Diagnostics sink handed in by the caller, never straight to standard error. The program's sink
// writes each line to standard error; a test passes a recording one and reads the lines back.

#include <string_view>

namespace larkdesk {

/// A sink of finished diagnostic lines. Implementations are safe to call from any thread at once.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  /// Takes one finished line, without its line feed.
  virtual void line(std::string_view text) = 0;
};

/// Writes each line and a line feed to standard error in one write; failures are ignored. Lives
/// for the whole program.
Diagnostics& stderr_diagnostics();

}  // namespace larkdesk
