#pragma once
// The live-account guard every adapter applies before it hands out a session: orders go to
// paper accounts only, unless the configuration allows live ones.

#include <optional>

#include "error.hpp"
#include "types.hpp"

namespace larkdesk {

/// Ok when `allow_live` is set or `account` is a paper account (paper == true). Otherwise
/// Error::live_account_guard with the account's id and paper flag as the broker reported them,
/// or with "unknown" and no flag when there is no current account.
Status check_live_account(const std::optional<Account>& account, bool allow_live);

}  // namespace larkdesk
