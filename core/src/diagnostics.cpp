/*
 * Supplies one process-wide sink, built on first use, that passes lines on to standard error.
 */
#include "diagnostics.hpp"

#include "fd_write.hpp"

namespace larkdesk {

namespace {

class StderrDiagnostics final : public Diagnostics {
 public:
  void line(std::string_view text) override { write_stderr_line(text); }
};

}  // namespace

Diagnostics& stderr_diagnostics() {
  static StderrDiagnostics sink;
  return sink;
}

}  // namespace larkdesk
