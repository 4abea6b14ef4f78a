#pragma once
// Scans of JSON text that need no parser: light enough for any file that only has to bound a
// text before handing it on.

#include <cstddef>
#include <string_view>

namespace larkdesk::json {

/// Deepest nesting of arrays and objects any JSON text from outside may have.
inline constexpr std::size_t kMaxDepth = 64;

/// The index just past the JSON string whose opening quote is at `open`; text.size() when the
/// string does not end.
std::size_t past_string(std::string_view text, std::size_t open);

/// Whether the arrays and objects of `text` nest at most `max_depth` deep (brackets inside
/// strings do not count). A linear scan without allocation, run before any parser that has no
/// depth limit of its own (nlohmann).
bool nesting_within(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace larkdesk::json
