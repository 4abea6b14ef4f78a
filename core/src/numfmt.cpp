/*
 * Formats doubles as text in three ways: with fixed decimals, as the shortest round-trip digits
 * without an exponent, and in the style of JSON writers. The two shortest forms share
 * shortest_digits(), which yields sign, digits and decimal point position, and differ in how they
 * place the point.
 */
#include "numfmt.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace larkdesk {

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // fmt prints the exact binary value rounded half to even, as glibc's printf does.
  return fmt::format("{:.{}f}", value, decimals < 0 ? 0 : decimals);
}

namespace {

/// A finite double as its shortest round-trip digits: value = (-)0.digits * 10^point.
struct Shortest {
  bool negative = false;
  std::string digits;  // no leading zeros except for zero itself ("0")
  int point = 0;
};

// Takes the scientific form apart: 0.0125 prints as "1.25e-02", giving digits "125" and point -2 +
// 1 = -1, that is 0.125 * 10^-1.
Shortest shortest_digits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  Shortest out;
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  for (char c : sci.substr(0, epos))
    if (c != '.') out.digits += c;
  int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  out.point = exponent + 1;
  return out;
}

std::string zeros(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), '0'); }

}  // namespace

std::string format_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  Shortest s = shortest_digits(value);
  const int k = static_cast<int>(s.digits.size());
  const int n = s.point;
  std::string out;
  // For 0.0125 the point is -1, so one zero goes between "0." and "125".
  if (n <= 0) {
    out = "0." + zeros(-n) + s.digits;
  } else if (n >= k) {
    out = s.digits + zeros(n - k);
  } else {
    out = s.digits.substr(0, n) + "." + s.digits.substr(n);
  }
  return s.negative ? "-" + out : out;
}

std::string format_shortest_json(double value) {
  if (!std::isfinite(value)) return "null";
  // Without an exponent exactly when 1e-4 <= |value| < 1e15 (or zero).
  constexpr int kMinPoint = -4;
  constexpr int kMaxPoint = 15;
  Shortest s = shortest_digits(value);
  const int k = static_cast<int>(s.digits.size());
  const int n = s.point;
  std::string out;
  // 150 has digits "15" and point 3, which gives "150.0"; zero has point 1 and gives "0.0".
  if (k <= n && n <= kMaxPoint) {
    out = s.digits + zeros(n - k) + ".0";
  } else if (0 < n && n <= kMaxPoint) {
    out = s.digits.substr(0, n) + "." + s.digits.substr(n);
  } else if (kMinPoint < n && n <= 0) {
    out = "0." + zeros(-n) + s.digits;
  } else {
    out = s.digits.substr(0, 1);
    if (k > 1) out += "." + s.digits.substr(1);
    // The digits now read d.ddd instead of 0.dddd, so the exponent is one less than the point:
    // 1e-5 has point -4 and prints "1e-05".
    int e = n - 1;
    out += fmt::format("e{}{:02}", e < 0 ? '-' : '+', e < 0 ? -e : e);
  }
  return s.negative ? "-" + out : out;
}

}  // namespace larkdesk
