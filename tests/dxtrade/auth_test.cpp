// Cookie jar, header sets and the account switch request.

#include <gtest/gtest.h>

#include "dxtrade/auth.hpp"
#include "dxtrade/fake_http.hpp"
#include "support/recording_diagnostics.hpp"

namespace larkdesk::dxtrade {
namespace {

using test::FakeHttp;

net::HttpResponse with_cookies(std::vector<std::string> values) {
  net::HttpResponse r;
  r.status = 200;
  for (auto& v : values) r.headers.emplace_back("Set-Cookie", v);
  return r;
}

TEST(CookieJar, MergesSetCookieValues) {
  struct Case {
    const char* name;
    std::vector<std::string> set_cookies;
    std::string rendered;
  };
  const Case cases[] = {
      {"attributes ignored", {"sid=abc; Path=/; HttpOnly"}, "sid=abc"},
      {"deleted cookie keeps an empty value", {"sid=abc; Path=/", "sid=; Max-Age=0"}, "sid="},
      {"trimmed, split at the first =", {" a = b=c; Secure"}, "a=b=c"},
      {"no = before the first ; is skipped", {"flag; Secure"}, ""},
      {"no = at all is skipped", {"bare"}, ""},
      {"= only in attributes is skipped", {"bare; Path=/"}, ""},
      {"empty name is stored", {"=v"}, "=v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    jar.merge_from_response(with_cookies(c.set_cookies));
    EXPECT_EQ(jar.to_header_string(), c.rendered);
  }
}

TEST(CookieJar, ReadsSetCookieInAnyCaseAndJoinsWithSemicolonSpace) {
  net::HttpResponse r;
  r.headers = {{"set-cookie", "a=1"}, {"X-Other", "b=2"}, {"SET-COOKIE", "c=3"}};
  CookieJar jar;
  jar.merge_from_response(r);
  std::string s = jar.to_header_string();
  EXPECT_TRUE(s == "a=1; c=3" || s == "c=3; a=1") << s;
  EXPECT_EQ(CookieJar().to_header_string(), "");
}

const std::string kSecChUa =
    "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";

TEST(HeaderSets, JsonCallsSendSixteenHeadersInOrder) {
  net::Headers expected = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", "tok"},
      {"X-Atmosphere-tracking-id", "trk"},
      {"Sec-CH-UA", kSecChUa},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", "https://p.example"},
      {"Referer", "https://p.example/"},
      {"Cookie", "a=1"},
  };
  EXPECT_EQ(json_call_headers("https://p.example", "tok", "trk", "a=1"), expected);
  EXPECT_EQ(kSecChUa.size(), 65u);
  EXPECT_EQ(kUserAgent.size(), 101u);
}

TEST(HeaderSets, OtherSetsLeaveOutTheirRows) {
  auto names = [](const net::Headers& h) {
    std::vector<std::string> out;
    for (auto& [n, v] : h) out.push_back(n);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(login_headers("b", "")),
            (V{"Content-Type", "Accept", "Accept-Language", "Accept-Encoding", "X-Requested-With",
               "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
               "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"}));
  EXPECT_EQ(names(account_switch_headers("b", "t", "")),
            (V{"Content-Type", "Accept", "Accept-Language", "Accept-Encoding", "X-Requested-With",
               "X-CSRF-Token", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",
               "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer",
               "Cookie"}));
  EXPECT_EQ(settings_headers("t", "c=1"),
            (net::Headers{{"Content-Type", "application/json; charset=UTF-8"},
                          {"X-CSRF-Token", "t"},
                          {"Cookie", "c=1"}}));
  net::Headers page = {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
       "image/apng,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", kSecChUa},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  EXPECT_EQ(login_page_headers(), page);
  EXPECT_EQ(page[0].second.size(), 96u);
}

TEST(SwitchAccount, PostsTheSwitchAndMergesCookies) {
  FakeHttp http([](const net::HttpRequest&) {
    return FakeHttp::ok("", {{"Set-Cookie", "acct=2; Path=/"}});
  });
  CookieJar jar;
  jar.merge_set_cookie("sid=1");
  test::RecordingDiagnostics diag;
  ASSERT_TRUE(switch_account(http, "https://p", "tok", "A 1&x", jar, SwitchRefusal::Warn, diag));
  EXPECT_EQ(diag.text(), "");
  auto sent = http.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://p/api/accounts/switch?accountId=A%201%26x");
  EXPECT_EQ(sent[0].body, std::optional<std::string>(""));
  EXPECT_EQ(sent[0].headers, account_switch_headers("https://p", "tok", "sid=1"));
  EXPECT_EQ(jar.to_header_string(), "acct=2; sid=1");
}

TEST(SwitchAccount, ErrorStatusIsReportedAndSucceeds) {
  FakeHttp http([](const net::HttpRequest&) {
    return FakeHttp::status(403, "denied", {{"set-cookie", "x=9"}});
  });
  CookieJar jar;
  test::RecordingDiagnostics diag;
  auto st = switch_account(http, "https://p", "", "D1", jar, SwitchRefusal::Warn, diag);
  EXPECT_TRUE(st);
  EXPECT_EQ(diag.text(), "[auth] switch_account got 403 for account D1: denied\n");
  EXPECT_EQ(jar.to_header_string(), "x=9");
}

TEST(SwitchAccount, NoAnswerFails) {
  FakeHttp http([](const net::HttpRequest&) { return FakeHttp::no_answer("timed out"); });
  CookieJar jar;
  test::RecordingDiagnostics diag;
  auto st = switch_account(http, "https://p", "", "D1", jar, SwitchRefusal::Warn, diag);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::http("timed out"));
}

TEST(QueryValues, PercentEncodeAllButUnreserved) {
  EXPECT_EQ(encode_query_value("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_query_value("a b&c=d/é+"), "a%20b%26c%3Dd%2F%C3%A9%2B");
  EXPECT_EQ(encode_query_value(""), "");
}

}  // namespace
}  // namespace larkdesk::dxtrade
