#pragma once
// The debug form of values in "[state]" diagnostic lines: an absent value prints None, a present
// one Some(value); texts are quoted with escapes ("a\"b"); lists print [a, b] and maps {k: v};
// numbers print in the shortest form that reads back, integral values with ".0" (1.0, 12.5),
// very large or small ones with an exponent (1e16, 1.5e-7). Pure functions.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkdesk {

/// `text` in double quotes; '"', '\\', \t, \r, \n and \0 escaped with a backslash, other
/// control characters as \u{hex}.
std::string to_debug(std::string_view text);
inline std::string to_debug(const std::string& text) { return to_debug(std::string_view(text)); }
inline std::string to_debug(const char* text) { return to_debug(std::string_view(text)); }

/// Shortest round-trip decimal: "1.0", "12.5", "-0.0", "0.0001"; with an exponent when the
/// magnitude is at least 1e16 or below 1e-4 ("1e16", "1.5e-7"); "NaN", "inf", "-inf".
std::string to_debug(double value);

inline std::string to_debug(bool value) { return value ? "true" : "false"; }

template <std::integral I>
  requires(!std::same_as<I, bool>)
std::string to_debug(I value) {
  return std::to_string(value);
}

template <typename T>
std::string to_debug(const std::optional<T>& value);
template <typename T>
std::string to_debug(const std::vector<T>& values);
template <typename K, typename V>
std::string to_debug(const std::map<K, V>& values);

template <typename T>
std::string to_debug(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + to_debug(*value) + ")";
}

template <typename T>
std::string to_debug(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += to_debug(values[i]);
  }
  return out + "]";
}

template <typename K, typename V>
std::string to_debug(const std::map<K, V>& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out += ", ";
    first = false;
    out += to_debug(key);
    out += ": ";
    out += to_debug(value);
  }
  return out + "}";
}

}  // namespace larkdesk
