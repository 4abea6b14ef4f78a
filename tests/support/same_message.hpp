#pragma once
// Equality of two decoded push messages: the records' own equality, and the few event records
// without one compared by their single member; any other type compares unequal, so a decoder
// that gives one where it should not is caught.

#include <type_traits>
#include <variant>

#include "dxtrade/message.hpp"

namespace larkdesk::testing {

inline bool same_message(const dxtrade::DxTradeMessage& a, const dxtrade::DxTradeMessage& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        const X& y = std::get<X>(b);
        if constexpr (requires { x == y; }) {
          return x == y;
        } else if constexpr (requires { x.instruments; }) {
          return x.instruments == y.instruments;
        } else if constexpr (requires { x.account_id; }) {
          return x.account_id == y.account_id;
        } else if constexpr (requires { x.destinations; }) {
          return x.destinations == y.destinations;
        } else if constexpr (requires { x.routes; }) {
          return x.routes == y.routes;
        } else if constexpr (requires { x.settings; }) {
          return x.settings == y.settings;
        } else {
          return false;
        }
      },
      a);
}

}  // namespace larkdesk::testing
