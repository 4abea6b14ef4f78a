#pragma once
// The elements of a list held by an object's member, found without parsing the whole text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace larkdesk::json {

/// Where a top-level member's array value and each of its elements lie in a JSON object text.
struct MemberList {
  std::size_t value_begin = 0;  // the array's '['
  std::size_t value_end = 0;    // one past its ']'
  std::vector<std::string_view> elements;
};

/// The array value of the member `key` of the JSON object `text`, and its elements, found by a
/// scan of strings and brackets alone. The scan does not check the JSON: for a valid text the
/// places are exact, and each piece still has to be parsed. Absent when the text is not written
/// plainly: any key with an escape, `key` given twice or missing, its value not an array, or
/// anything between values but JSON's white space and separators.
std::optional<MemberList> find_member_list(std::string_view text, std::string_view key);

}  // namespace larkdesk::json
