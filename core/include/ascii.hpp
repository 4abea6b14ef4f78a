#pragma once
// ASCII helpers for protocol words (schemes, host and header names, symbols) and numbers: the
// same answer in every locale.

#include <algorithm>
#include <string_view>

namespace larkdesk {

/// `c` with A-Z mapped to a-z; every other byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/// Whether `c` is one of 0-9.
constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// Whether `a` and `b` are equal when the case of A-Z is ignored.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace larkdesk
