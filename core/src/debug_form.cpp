/*
 * Renders texts and doubles for diagnostic lines, building each result in a fresh string with no
 * shared state.
 */
#include "debug_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "numfmt.hpp"

namespace larkdesk {

std::string to_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string to_debug(double value) {
  if (std::isnan(value) || std::isinf(value)) return format_shortest(value);
  double magnitude = std::fabs(value);
  // Zero is tested separately because its magnitude lies below 1e-4 and would otherwise take the
  // exponent form.
  if (value == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    std::string out = format_shortest(value);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  // Shortest digits in scientific form ("1.5e-07"), rewritten as "1.5e-7".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto epos = sci.find('e');
  // atoi drops the plus sign and leading zeros: "e-07" gives -7, "e+16" gives 16.
  int exponent = std::atoi(sci.c_str() + epos + 1);
  return sci.substr(0, epos) + "e" + std::to_string(exponent);
}

}  // namespace larkdesk
