#pragma once
// The upper-case letters of the Unicode characters whose upper case is more than one character
// (the unconditional mappings of Unicode's SpecialCasing.txt, version 14), which the C library's
// one-to-one case table cannot give.

#include <string_view>

namespace larkdesk::cli {

/// The UTF-8 upper case of `cp` when it is several characters ("SS" for U+00DF), else empty.
std::string_view multi_char_upper(char32_t cp);

}  // namespace larkdesk::cli
