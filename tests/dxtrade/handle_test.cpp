// DxTradeHandle requests against a recording fake HTTP client.

#include <thread>

#include <gtest/gtest.h>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade/fake_http.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_diagnostics.hpp"

namespace larkdesk::dxtrade {
namespace {

using test::FakeHttp;

// Checks DxTradeHandle without a network: the requests it sends, the results it makes of the
// answers, and what it logs. A Fixture wires a handle to a FakeHttp whose reply function supplies
// the answers, a jar holding one cookie, an account and a recording log. A test calls the handle,
// then compares the result with http->sent(), which keeps the order of the calls, and with the log
// text. Jar and account are shared with the handle, so a change on one side shows on the other.
// The handle also gets the address of env, so the fixture must stay in place while the handle is
// used.
struct Fixture {
  std::shared_ptr<FakeHttp> http;
  std::shared_ptr<DxTradeHandle> handle;
  std::shared_ptr<SharedCookieJar> jar = std::make_shared<SharedCookieJar>();
  std::shared_ptr<SharedAccount> account = std::make_shared<SharedAccount>();
  test::RecordingDiagnostics diag;
  Env env{real_clock(), diag};

  // Passing std::nullopt for current gives a handle with no account chosen, which short locate
  // URLs show as an empty "accountId=". A route, when given, ends up as DXBRO_ROUTING in the order
  // body.
  explicit Fixture(FakeHttp::Reply reply, std::optional<std::string> current = "A1",
                   std::optional<std::string> route = std::nullopt) {
    http = std::make_shared<FakeHttp>(std::move(reply));
    jar->jar.merge_set_cookie("sid=s3cret");
    account->id = std::move(current);
    handle = std::make_shared<DxTradeHandle>(DxTradeHandleFields{
        "https://p", "tok", "trk-1", std::move(route), http, jar, account, false, &env});
  }
  // The jar is shared with the handle, so it is read under its mutex. The text is returned by
  // value and stays good after the lock is gone.
  std::string cookie() {
    std::lock_guard lock(jar->mutex);
    return jar->jar.to_header_string();
  }
};

TEST(DxTradeHandle, AuthHeadersReflectTheJarNow) {
  // A null reply is enough, since this test reads only headers and the broker name.
  Fixture f(nullptr);
  EXPECT_EQ(f.handle->auth_headers(), json_call_headers("https://p", "tok", "trk-1", "sid=s3cret"));
  {
    // The inner block drops the lock before the handle is called again, because auth_headers()
    // reads this same jar.
    std::lock_guard lock(f.jar->mutex);
    f.jar->jar.merge_set_cookie("b=2");
  }
  // The cookie header is built on each call, so the new cookie shows at once. It goes by name, not
  // by time of adding: "b" comes before "sid" although it was merged later. Cookie is the last
  // header, hence back().
  EXPECT_EQ(f.handle->auth_headers().back(), (net::Header{"Cookie", "b=2; sid=s3cret"}));
  EXPECT_EQ(f.handle->broker_name(), "dxtrade");
}

TEST(DxTradeHandle, PlaceOrderPreChecksThenOrders) {
  Fixture f(
      [](const net::HttpRequest& r) {
        // One reply function serves both requests, so the URL has to tell the pre-check from the
        // order itself.
        if (r.url.find("prospective") != std::string::npos)
          return FakeHttp::ok(
              R"({"resultingBP":1234.5,"estimatedBPEffect":-0.12345,"metrics":{"potentialDayTrader":true}})");
        return FakeHttp::ok(R"({"orderId":1})");
      },
      "A1", "SMART");
  auto r = f.handle->place_order("AAPL", "BUY", 10, "MARKET", std::nullopt, std::nullopt, "DAY",
                                 std::nullopt, std::nullopt);
  // The log is copied before the assertions, and the expected text below is the whole of it, so an
  // additional log line from place_order would fail the test.
  std::string err = f.diag.text();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, R"({"orderId":1})");
  auto sent = f.http->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://p/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(sent[1].url, "https://p/api/orders/single");
  // Both requests carry the same body, request id included, so the pre-check judges exactly the
  // order that is then placed.
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[0].headers, f.handle->auth_headers());
  EXPECT_EQ(sent[1].headers, sent[0].headers);
  const std::string& body = *sent[0].body;
  EXPECT_NE(body.find(R"("accountId":"A1","additionalParameters":{"DXBRO_ROUTING":"SMART"})"),
            std::string::npos);
  auto rid = body.find("\"requestId\":\"gwt-uid-");
  ASSERT_NE(rid, std::string::npos);
  // The searched text is 21 characters long: 13 for "requestId":" with its quotes and 8 for
  // gwt-uid-. The next 4 characters vary and are skipped; what follows must be the handle's
  // "trk-1" between a dash and the closing quote, 7 characters in all.
  EXPECT_EQ(body.substr(rid + 21 + 4, 7), "-trk-1\"");
  // The figures are rounded for the log: 1234.5 is printed with two decimals as 1234.50, and
  // -0.12345 with four as -0.1235. PDT takes its value from potentialDayTrader inside metrics.
  EXPECT_EQ(err,
            "[order] payload: " + body +
                "\n[order] POST https://p/api/prospectiveMetrics/orders/single (pre-check)\n"
                "[order] pre-check: resultingBP=1234.50, estimatedBPEffect=-0.1235, PDT=true\n"
                "[order] POST https://p/api/orders/single (order)\n");
}

TEST(DxTradeHandle, PlaceOrderGoesOnAfterAFailedPreCheck) {
  Fixture f([](const net::HttpRequest& r) {
    // Pre-check and order fail with different statuses, so the checks below can tell which failure
    // was only logged (500) and which became the result (400).
    if (r.url.find("prospective") != std::string::npos) return FakeHttp::status(500, "boom");
    return FakeHttp::status(400, "bad order", {}, "https://p/api/orders/single");
  });
  auto r = f.handle->place_order("AAPL", "SELL", 1, "LIMIT", 5.0, std::nullopt, "GTC",
                                 std::nullopt, std::nullopt);
  std::string err = f.diag.text();
  // Two requests prove that the order was still sent after the pre-check got its 500.
  EXPECT_EQ(f.http->sent().size(), 2u);
  EXPECT_NE(err.find("[order] pre-check failed (continuing): HTTP status 500"), std::string::npos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::http("HTTP 400 from https://p/api/orders/single: bad order"));
}

TEST(DxTradeHandle, PreCheckWithoutBuyingPowerLogsTheBody) {
  // Both requests get this answer. Text that is not JSON has no resultingBP to print, so the
  // pre-check logs the raw body instead of the figures; the result of the order does not matter
  // here.
  Fixture f([](const net::HttpRequest&) { return FakeHttp::ok("not json"); });
  (void)f.handle->place_order("A", "BUY", 1, "MARKET", {}, {}, "DAY", {}, {});
  std::string err = f.diag.text();
  EXPECT_NE(err.find("[order] pre-check response: not json\n"), std::string::npos);
}

TEST(DxTradeHandle, CancelAndClose) {
  // No account is chosen, yet cancel_order works, because it takes the account as an argument.
  Fixture f([](const net::HttpRequest&) { return FakeHttp::ok("done"); }, std::nullopt);
  EXPECT_EQ(f.handle->cancel_order("A 1", "C9").value(), "done");
  EXPECT_EQ(f.handle->close_position("P1", "AAPL").value(), "done");
  auto sent = f.http->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "DELETE");
  // The space in "A 1" must be escaped as %20 to stay inside the query.
  EXPECT_EQ(sent[0].url, "https://p/api/orders/cancel?accountId=A%201&orderChainId=C9");
  EXPECT_FALSE(sent[0].body);
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].url, "https://p/api/positions/close");
  const std::string& body = *sent[1].body;
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(body.rfind(R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"gwt-uid-)", 0),
            0u);
  // The id has a random-looking tail, so only its length is checked: "1234" stands in for four
  // characters, and 36 more follow the second dash. An id ending in the fixture's "trk-1" would
  // add only 5 and fail.
  EXPECT_EQ(body.size(), std::string(R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"gwt-uid-1234-"})").size() + 36);
}

TEST(DxTradeHandle, SearchAndInstrumentInfo) {
  Fixture f([](const net::HttpRequest& r) {
    if (r.url.find("suggest") != std::string::npos)
      return FakeHttp::ok(R"({"root":{"suggests":[{"id":5,"name":"AAPL"}]}})");
    // The request's own URL is handed to the fake answer, so the error text checked below also
    // proves which URL was asked for, query included.
    return FakeHttp::status(404, "no such symbol", {}, r.url);
  });
  auto s = f.handle->search_symbol("AA PL");
  ASSERT_TRUE(s);
  // The server sent the id as the number 5; the result holds it as text.
  EXPECT_EQ(s->at(0).id, "5");
  EXPECT_EQ(f.http->sent()[0].method, "GET");
  EXPECT_FALSE(f.http->sent()[0].body);
  auto i = f.handle->get_instrument_info("ZZZ");
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error(),
            Error::http("HTTP 404 from "
                        "https://p/api/instruments/info?symbol=ZZZ&timezoneOffset=-300&"
                        "withExDividends=true: no such symbol"));
}

// Subscriptions ignore the outcome; a refused history request fails, so that it is never taken
// for an empty history.
TEST(DxTradeHandle, SubscriptionsIgnoreTheOutcomeTheHistoryRequestDoesNot) {
  // Every request is refused, so a call that returns success here must have ignored the status.
  Fixture f([](const net::HttpRequest&) { return FakeHttp::status(500, "down"); });
  EXPECT_TRUE(f.handle->subscribe_quotes({}));
  EXPECT_TRUE(f.handle->subscribe_depth({"A"}, {}));
  EXPECT_TRUE(f.handle->subscribe_timeandsale({"A"}, {"B"}));
  auto history = f.handle->request_order_history(1, 2);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error(), Error::http("HTTP 500 from http://p/x: down"));
  auto sent = f.http->sent();
  // Four calls make five requests, because subscribe_quotes sends two: the instrument symbols
  // first, then the market data. Both go out even for an empty list. Depth, time and sale, and
  // history follow as sent[2] to sent[4].
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].url, "https://p/api/instruments/subscribeInstrumentSymbols");
  EXPECT_EQ(sent[0].body, R"({"instruments":[]})");
  EXPECT_EQ(sent[1].url, "https://p/api/marketdata");
  EXPECT_EQ(sent[1].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
  EXPECT_EQ(sent[2].url, "https://p/api/marketdepth");
  EXPECT_EQ(sent[3].body, R"({"symbolsToAdd":["A"],"symbolsToRemove":["B"]})");
  EXPECT_EQ(sent[4].method, "POST");
  EXPECT_EQ(sent[4].url, "https://p/api/orders/historyToOrders?from=1&to=2");
  // An empty body is not the same as no body: the POST carries "" here, while the DELETE in
  // CancelAndClose has no body at all.
  EXPECT_EQ(sent[4].body, std::optional<std::string>(""));
  for (auto& r : sent) EXPECT_EQ(r.headers.size(), 16u);
  EXPECT_EQ(sent[0].method, "PUT");
  // get_orders() gives an empty list without a request, so the count stays at 5.
  EXPECT_TRUE(f.handle->get_orders().value().empty());
  EXPECT_EQ(f.http->sent().size(), 5u);

  Fixture none([](const net::HttpRequest&) { return FakeHttp::no_answer("timed out"); });
  auto unanswered = none.handle->request_order_history(1, 2);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), Error::http("timed out"));
  // An empty body with a good status counts as success; only the status or a missing answer makes
  // the history request fail.
  Fixture ok([](const net::HttpRequest&) { return FakeHttp::ok(""); });
  EXPECT_TRUE(ok.handle->request_order_history(1, 2));
}

// A front end's switch fails on an error status (the login's own switch only warns).
TEST(DxTradeHandle, SwitchAccountRecordsTheAccountOnlyWhenTheSwitchSucceeds) {
  Fixture f([](const net::HttpRequest&) { return FakeHttp::ok("{}"); });
  EXPECT_TRUE(f.handle->switch_account("B2"));
  EXPECT_EQ(f.handle->current_account(), "B2");
  // The switch sends its own set of headers, built without the tracking id "trk-1" that
  // auth_headers() uses.
  EXPECT_EQ(f.http->sent().at(0).headers, account_switch_headers("https://p", "tok", "sid=s3cret"));

  Fixture refused([](const net::HttpRequest&) {
    return FakeHttp::status(403, "denied", {{"Set-Cookie", "sid=new"}});
  });
  auto denied = refused.handle->switch_account("B2");
  // The refusal reaches the caller as an error and nothing is logged.
  EXPECT_EQ(refused.diag.text(), "");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), Error::http("HTTP 403 from http://p/x: denied"));
  EXPECT_EQ(refused.handle->current_account(), "A1");
  // The error answer's cookies are taken all the same.
  EXPECT_EQ(refused.handle->auth_headers().back(), net::Header("Cookie", "sid=new"));

  // With no answer at all the error is the transport's text alone, without "HTTP" or a URL, and
  // the account stays as it was.
  Fixture g([](const net::HttpRequest&) { return FakeHttp::no_answer("timed out"); });
  auto st = g.handle->switch_account("B2");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::http("timed out"));
  EXPECT_EQ(g.handle->current_account(), "A1");
}

TEST(ShortLocate, SupportFunctions) {
  struct Case {
    const char* body;
    std::optional<std::string> error;
  };
  // A non-empty string in "message" wins over "error"; an empty one falls back to "error". A
  // message that is not a string, a body that is not JSON, and JSON that is not an object give no
  // error text.
  const Case cases[] = {
      {R"({"message":"Not enough shares"})", "REJECTED: Not enough shares"},
      {R"({"error":"LOCATE_UNAVAILABLE","message":""})", "REJECTED: LOCATE_UNAVAILABLE"},
      {R"({"message":42})", std::nullopt},
      {"plain text", std::nullopt},
      {R"(["message"])", std::nullopt},
      {R"({"message":"m","error":"e"})", "REJECTED: m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(DxTradeHandle::parse_sls_error(c.body), c.error);
  }

  CookieJar jar;
  test::ManualClock clock;
  test::RecordingDiagnostics diag;
  const Env env{clock, diag};
  DxTradeHandle::log_cookie_keys(env, jar);
  jar.merge_set_cookie("a=secretvalue");
  jar.merge_set_cookie("b=2");
  DxTradeHandle::log_cookie_keys(env, jar);
  std::string err = diag.text();
  EXPECT_NE(err.find("] [sls] Cookie keys: [\"\"] (len=0)\n"), std::string::npos) << err;
  // The length is that of the whole header: "a=secretvalue" is 13, "; " is 2 and "b=2" is 3, which
  // makes 18. Names and length are logged, values are not. An empty jar logs one empty name.
  EXPECT_NE(err.find("] [sls] Cookie keys: [\"a\", \"b\"] (len=18)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("secretvalue"), std::string::npos);

  SharedCookieJar shared;
  std::string long_body = std::string(600, 'x');
  test::RecordingDiagnostics failures;
  const Env failures_env{clock, failures};
  // The caller gets all 600 characters, while the log keeps the first 500. The error's cookies go
  // into the jar as well. A failure without an HTTP answer gives an empty body and its own log
  // line.
  auto body = DxTradeHandle::extract_error_body(
      failures_env, FakeHttp::status(409, long_body, {{"Set-Cookie", "e=1"}}).error(), shared);
  auto none = DxTradeHandle::extract_error_body(
      failures_env, FakeHttp::no_answer("refused").error(), shared);
  err = failures.text();
  EXPECT_EQ(body, long_body);
  EXPECT_EQ(none, "");
  EXPECT_EQ(shared.jar.to_header_string(), "e=1");
  EXPECT_NE(err.find("[sls] HTTP 409 response body: " + std::string(500, 'x') + "\n"),
            std::string::npos);
  EXPECT_NE(err.find("[sls] Non-HTTP error (connection/timeout): refused\n"), std::string::npos);
}

TEST(ShortLocate, Outcomes) {
  struct Case {
    const char* name;
    net::HttpResult answer;
    std::optional<std::string> error;
  };
  // A good status is not enough: "FAILED" or "ERROR" in the body still rejects the request. The
  // match is exact, so "failed" passes, as does a body that is not JSON. For an error status the
  // server's message is used if there is one, otherwise the status and URL.
  const Case cases[] = {
      {"success, not JSON", FakeHttp::ok(""), std::nullopt},
      {"success, FAILED", FakeHttp::ok(R"({"status":"FAILED","message":"Not available"})"),
       "Short locate issue rejected: Not available"},
      {"success, ERROR without message", FakeHttp::ok(R"({"status":"ERROR"})"),
       "Short locate issue rejected: unknown error"},
      {"success, lower-case failed", FakeHttp::ok(R"({"status":"failed"})"), std::nullopt},
      {"422 with message", FakeHttp::status(422, R"({"message":"Quantity too large"})"),
       "REJECTED: Quantity too large"},
      {"422 empty", FakeHttp::status(422, ""),
       "Short locate issue failed: HTTP status 422 for url (http://p/x)"},
      {"no answer", FakeHttp::no_answer("refused"), "Short locate issue failed: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::HttpResult answer = c.answer;
    Fixture f([answer](const net::HttpRequest&) { return answer; }, std::nullopt);
    auto st = f.handle->request_short_locate("AAPL", 100, "DEST");
    std::string err = f.diag.text();
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), Error::http(*c.error));
    } else {
      EXPECT_TRUE(st);
    }
    auto sent = f.http->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://p/api/shortlocate/issue?accountId=&symbol=AAPL&quantity=100");
    EXPECT_EQ(sent[0].body, std::optional<std::string>(""));
    EXPECT_NE(err.find("[sls] POST https://p/api/shortlocate/issue?accountId=&symbol=AAPL&"
                       "quantity=100 (issue)"),
              std::string::npos);
    // The cookie's value must stay out of the log for every outcome, failures included.
    EXPECT_EQ(err.find("s3cret"), std::string::npos);
  }
}

TEST(ShortLocate, AcceptAndDeclineMergeCookies) {
  Fixture f([](const net::HttpRequest&) {
    return FakeHttp::ok(R"({"status":"OK"})", {{"Set-Cookie", "n=1"}});
  });
  EXPECT_TRUE(f.handle->accept_short_locate("L1"));
  EXPECT_TRUE(f.handle->decline_short_locate("L2"));
  std::string err = f.diag.text();
  auto sent = f.http->sent();
  // The two calls name the same kind of id differently: shortLocateOrderId for accept, locateId
  // for decline.
  EXPECT_EQ(sent[0].url, "https://p/api/shortlocate/accept?accountId=A1&shortLocateOrderId=L1");
  EXPECT_EQ(sent[1].url, "https://p/api/shortlocate/decline?accountId=A1&locateId=L2");
  // Both answers set n=1, and the jar keeps a single entry for it beside the login's cookie.
  EXPECT_EQ(f.cookie(), "n=1; sid=s3cret");
  EXPECT_NE(err.find("[sls] accept response (200): {\"status\":\"OK\"}"), std::string::npos);
  EXPECT_EQ(err.find("Set-Cookie received"), std::string::npos);
}

TEST(ThreadedDxTradeHandle, ConcurrentRequestsAndSwitches) {
  // Thread 0 switches accounts and merges cookies while three others send cancels that read the
  // same jar. t is captured by value because the loop goes on changing it; the fixture is captured
  // by reference, so the threads must be joined before it goes away.
  Fixture f([](const net::HttpRequest& r) {
    if (r.url.find("switch") != std::string::npos) return FakeHttp::ok("", {{"Set-Cookie", "acct=x"}});
    return FakeHttp::ok("{}");
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) {
          (void)f.handle->switch_account("B" + std::to_string(i));
        } else {
          (void)f.handle->cancel_order("A", "C");
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads of 50 requests make 200. Only thread 0 switches, one after another from B0 to
  // B49, so the final account is certain whatever the interleaving.
  EXPECT_EQ(f.http->sent().size(), 200u);
  EXPECT_EQ(f.handle->current_account(), "B49");
}

}  // namespace
}  // namespace larkdesk::dxtrade
