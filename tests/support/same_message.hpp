#pragma once
// Equality of two decoded push messages of the types decoded on demand; any other type compares
// unequal, so a decoder that gives one where it should not is caught.

#include <type_traits>
#include <variant>

#include "dxtrade/message.hpp"

namespace larkdesk::testing {

inline bool same_message(const dxtrade::DxTradeMessage& a, const dxtrade::DxTradeMessage& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (requires { x == x; }) {
          return x == std::get<X>(b);
        } else {
          return false;
        }
      },
      a);
}

}  // namespace larkdesk::testing
