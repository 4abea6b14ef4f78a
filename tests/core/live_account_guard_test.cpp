/*
 * Checks that check_live_account passes an account flagged as paper, passes everything in the
 * table when allow_live is set, and otherwise fails with a LiveAccountGuard error whose line is
 * compared whole.
 */
#include "live_account_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace larkdesk {
namespace {

Account account(std::string id, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.paper = paper;
  return a;
}

TEST(LiveAccountGuard, PaperAccountsOrAllowLiveOnly) {
  struct Case {
    const char* name;
    std::optional<Account> account;
    bool allow_live;
    std::optional<std::string> error;  // the whole line, absent for Ok
  };
  const std::string kTail = ". Set allow_live = true to trade on live accounts.";
  // A missing flag is refused just like a false one, and having no account at all is refused under
  // the name "unknown". With allow_live set, both a live account and no account pass.
  const Case cases[] = {
      {"paper account", account("P-1", true), false, std::nullopt},
      {"live account", account("L-2", false), false,
       "live account guard: account L-2 is not a paper account (paperMoney=Some(false))" + kTail},
      {"account without a paper flag", account("X-3", std::nullopt), false,
       "live account guard: account X-3 is not a paper account (paperMoney=None)" + kTail},
      {"no current account", std::nullopt, false,
       "live account guard: account unknown is not a paper account (paperMoney=None)" + kTail},
      {"live account allowed", account("L-2", false), true, std::nullopt},
      {"no account, live allowed", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = check_live_account(c.account, c.allow_live);
    // An absent text means that success is expected; continue keeps the error checks below away
    // from a successful Status.
    if (!c.error) {
      EXPECT_TRUE(st) << st.error().to_string();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::LiveAccountGuard);
    EXPECT_EQ(st.error().to_string(), *c.error);
  }
}

}  // namespace
}  // namespace larkdesk
