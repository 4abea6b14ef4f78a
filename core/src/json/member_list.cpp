#include "json/member_list.hpp"

#include <cstring>

namespace larkdesk::json {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

/// One past the closing quote of the string whose opening quote is at `i`. A quote closes the
/// string unless an odd number of backslashes comes right before it.
std::size_t skip_string(std::string_view t, std::size_t i) {
  const std::size_t open = i;
  ++i;
  for (;;) {
    const void* q = i < t.size() ? std::memchr(t.data() + i, '"', t.size() - i) : nullptr;
    if (!q) return kNone;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
    std::size_t slashes = 0;
    while (at - slashes > open + 1 && t[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at + 1;
    i = at + 1;
  }
}

/// One past the end of the value that starts at `i` (an array or object up to its matching
/// bracket, a string, or a scalar up to the next separator).
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return kNone;
  const char c = t[i];
  if (c == '"') return skip_string(t, i);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      switch (t[i]) {
        case '"':
          i = skip_string(t, i);
          if (i == kNone) return kNone;
          continue;
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (--depth == 0) return i + 1;
          break;
        default:
          break;
      }
      ++i;
    }
    return kNone;
  }
  const std::size_t start = i;
  while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}' &&
         t[i] != '{' && t[i] != '[' && t[i] != '"' && t[i] != ':')
    ++i;
  return i == start ? kNone : i;
}

/// The elements of the array whose '[' is at `i`, into `out`; one past its ']'.
std::size_t split_array(std::string_view t, std::size_t i, std::vector<std::string_view>& out) {
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == ']') return i + 1;
  for (;;) {
    const std::size_t end = skip_value(t, i);
    if (end == kNone) return kNone;
    out.push_back(t.substr(i, end - i));
    i = skip_space(t, end);
    if (i >= t.size()) return kNone;
    if (t[i] == ']') return i + 1;
    if (t[i] != ',') return kNone;
    i = skip_space(t, i + 1);
  }
}

}  // namespace

std::optional<MemberList> find_member_list(std::string_view text, std::string_view key) {
  std::optional<MemberList> found;
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skip_space(text, i + 1);
  for (;;) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t key_end = skip_string(text, i);
    if (key_end == kNone) return std::nullopt;
    const std::string_view name = text.substr(i + 1, key_end - i - 2);
    if (name.find('\\') != std::string_view::npos) return std::nullopt;
    i = skip_space(text, key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skip_space(text, i + 1);
    std::size_t end;
    if (name == key) {
      if (found || i >= text.size() || text[i] != '[') return std::nullopt;
      found.emplace();
      found->value_begin = i;
      end = split_array(text, i, found->elements);
      found->value_end = end;
    } else {
      end = skip_value(text, i);
    }
    if (end == kNone) return std::nullopt;
    i = skip_space(text, end);
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') break;
    if (text[i] != ',') return std::nullopt;
    i = skip_space(text, i + 1);
  }
  if (skip_space(text, i + 1) != text.size()) return std::nullopt;
  return found;
}

}  // namespace larkdesk::json
