/*
 * Pins the one-line text of each kind of Error by building it with its factory and comparing the
 * whole of to_string. The tests also fix what an Error carries beside that line: its kind, its
 * bare text and its cause, where the cause counts in comparisons but never shows in the text. HTTP
 * status errors get a table of their own, because the response body may be empty or not be text.
 */
#include "error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace larkdesk {
namespace {

TEST(ErrorText, RendersEachKindOnOneLine) {
  struct Case {
    Error error;
    std::string want;
  };
  // The guard cases show the paper flag in debug form, None or Some(false). An empty id leaves two
  // spaces in the line. The factory does not judge the flag: it builds the error even for true.
  const Case cases[] = {
      {Error::config("no broker"), "config error: no broker"},
      {Error::login("bad password"), "login failed: bad password"},
      {Error::http("timed out"), "HTTP error: timed out"},
      {Error::websocket("closed"), "WebSocket error: closed"},
      {Error::json("duplicate field `a`"), "JSON error: duplicate field `a`"},
      {Error::io("broken pipe"), "IO error: broken pipe"},
      {Error::io_errno(ENOENT), "IO error: No such file or directory"},
      {Error::live_account_guard("D123", std::nullopt),
       "live account guard: account D123 is not a paper account (paperMoney=None). "
       "Set allow_live = true to trade on live accounts."},
      {Error::live_account_guard("U1", false),
       "live account guard: account U1 is not a paper account (paperMoney=Some(false)). "
       "Set allow_live = true to trade on live accounts."},
      {Error::live_account_guard("", true),
       "live account guard: account  is not a paper account (paperMoney=Some(true)). "
       "Set allow_live = true to trade on live accounts."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.to_string(), c.want);
    EXPECT_EQ(fmt::format("{}", c.error.to_string()).find('\n'), std::string::npos);
  }
  EXPECT_EQ(Error::live_account_guard("D123", std::nullopt).kind(), ErrorKind::LiveAccountGuard);
  // text() holds only the account id, not the rendered sentence.
  EXPECT_EQ(Error::live_account_guard("D123", std::nullopt).text(), "D123");
}

TEST(ErrorText, CauseLeavesTheLineAlone) {
  for (ErrorCause cause : {ErrorCause::TimedOut, ErrorCause::Closed, ErrorCause::Refused}) {
    Error e = Error::io("connection reset").because(cause);
    EXPECT_EQ(e.cause(), cause);
    EXPECT_EQ(e.to_string(), "IO error: connection reset");
    // Equality includes the cause, so two errors with the same line can still differ.
    EXPECT_NE(e, Error::io("connection reset"));
  }
  EXPECT_EQ(Error::io("x").cause(), ErrorCause::Other);
}

TEST(ErrorText, HttpStatusCarriesStatusUrlAndBody) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string want;
  };
  const std::string url = "https://trade.example.test/api/orders/single?x=1";
  // The last body is not valid UTF-8 and is left out, so its line ends in ": " just as for the
  // empty body. Its explicit length 4 keeps the NUL byte and the x after it.
  const Case cases[] = {
      {"text body", 401, "denied", "HTTP error: HTTP 401 from " + url + ": denied"},
      {"empty body", 500, "", "HTTP error: HTTP 500 from " + url + ": "},
      {"UTF-8 body", 403, "d\xc3\xa9nied", "HTTP error: HTTP 403 from " + url + ": d\xc3\xa9nied"},
      {"body not text", 502, std::string("\xff\xfe\x00x", 4),
       "HTTP error: HTTP 502 from " + url + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = Error::http_status(c.status, url, c.body);
    EXPECT_EQ(e.kind(), ErrorKind::Http);
    EXPECT_EQ(e.to_string(), c.want);
  }
}

}  // namespace
}  // namespace larkdesk
