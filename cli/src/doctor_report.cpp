/*
 * Builds the text of one check and writes it to the report's stream. The three public calls differ
 * in the verdict and hint they pass to one private write; a failure also sets the flag that
 * decides the exit status.
 */
#include "doctor_report.hpp"

#include "terminal_text.hpp"

namespace larkdesk::cli {

namespace {

// Wide enough for the longest verdict and a gap, so step names line up.
constexpr std::string_view kIndent = "      ";

std::string_view verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Warn:
      return "warn";
    case Verdict::Fail:
      break;
  }
  return "FAIL";
}

}  // namespace

std::string check_lines(Verdict verdict, std::string_view step, std::string_view detail,
                        std::string_view hint) {
  std::string word(verdict_word(verdict));
  // Pads the word to the six columns of kIndent: "ok" gets four spaces, "warn" and "FAIL" two. A
  // longer word would make the unsigned subtraction wrap.
  std::string out = word + std::string(kIndent.size() - word.size(), ' ');
  out.append(step).append(": ");
  append_terminal_text(out, detail);
  out += '\n';
  if (verdict != Verdict::Ok && !hint.empty()) {
    out.append(kIndent).append("hint: ");
    append_terminal_text(out, hint);
    out += '\n';
  }
  return out;
}

void DoctorReport::ok(std::string_view step, std::string_view detail) {
  write(Verdict::Ok, step, detail, {});
}

void DoctorReport::warn(std::string_view step, std::string_view detail, std::string_view hint) {
  write(Verdict::Warn, step, detail, hint);
}

void DoctorReport::fail(std::string_view step, std::string_view detail, std::string_view hint) {
  // Never cleared, so a later ok or warn leaves the exit status at 1.
  failed_ = true;
  write(Verdict::Fail, step, detail, hint);
}

void DoctorReport::write(Verdict verdict, std::string_view step, std::string_view detail,
                         std::string_view hint) {
  out_ << check_lines(verdict, step, detail, hint);
  out_.flush();
}

}  // namespace larkdesk::cli
