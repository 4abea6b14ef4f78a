/*
 * Refuses an operation unless live use is allowed or the account is known to be paper.
 */
#include "live_account_guard.hpp"

namespace larkdesk {

Status check_live_account(const std::optional<Account>& account, bool allow_live) {
  if (allow_live) return {};
  if (!account) return fail(Error::live_account_guard("unknown", std::nullopt));
  // An absent flag is refused like false.
  if (account->paper != std::optional<bool>(true))
    return fail(Error::live_account_guard(account->id, account->paper));
  return {};
}

}  // namespace larkdesk
