#pragma once
// Messages written as in the protocol reference: fields separated (terminated) by '|'.

#include <string>
#include <string_view>

#include "tws/wire.hpp"

namespace larkdesk::tws::test {

/// "9|1|5|" -> {"9", "1", "5"}: every '|' ends a field.
inline Fields pipes(std::string_view text) {
  Fields out;
  std::string cur;
  for (char c : text) {
    if (c == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

/// Views of `fields`, as the client's reader hands a message to the decoders (valid while
/// `fields` is alive and unchanged).
inline FieldViews views(const Fields& fields) { return FieldViews(fields.begin(), fields.end()); }

/// {"9", "1", "5"} -> "9|1|5|".
inline std::string pipes(const Fields& fields) {
  std::string out;
  for (const auto& f : fields) out += f + "|";
  return out;
}

}  // namespace larkdesk::tws::test
