#pragma once
// An account record with the fields the reports show.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types.hpp"

namespace larkdesk::test {

inline Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper,
                       std::optional<std::vector<std::string>> types = std::nullopt) {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper = paper;
  a.trade_asset_types = std::move(types);
  return a;
}

}  // namespace larkdesk::test
