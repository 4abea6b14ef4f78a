#pragma once
// The lines of `doctor`: one per check, "ok", "warn" or "FAIL" in a column of six, the step's
// name and what was found; a failure or a warning is followed by an indented hint. Written to
// standard output as each check ends, so a slow check shows where it stands. Main thread only.
//
//   ok    config: /home/u/.config/larkdesk/config.toml (dxtrade)
//   FAIL  tcp: 127.0.0.1:4002: Connection refused
//         hint: nothing listens on that port ...

#include <ostream>
#include <string>
#include <string_view>

namespace larkdesk::cli {

enum class Verdict { Ok, Warn, Fail };

/// The line of one check and, for a warning or a failure with a hint, its hint line; each ends
/// with a line feed. Control characters in `detail` and `hint` (which may quote a peer) are
/// shown as '?'.
std::string check_lines(Verdict verdict, std::string_view step, std::string_view detail,
                        std::string_view hint = {});

/// Writes the checks of one run and remembers whether one failed. A warning does not fail the
/// run.
class DoctorReport {
 public:
  explicit DoctorReport(std::ostream& out) : out_(out) {}

  void ok(std::string_view step, std::string_view detail);
  void warn(std::string_view step, std::string_view detail, std::string_view hint);
  void fail(std::string_view step, std::string_view detail, std::string_view hint);

  /// 1 when a check failed, else 0.
  int exit_status() const { return failed_ ? 1 : 0; }

 private:
  void write(Verdict verdict, std::string_view step, std::string_view detail,
             std::string_view hint);

  std::ostream& out_;
  bool failed_ = false;
};

}  // namespace larkdesk::cli
