// The libcurl client against a tiny local HTTP server that records raw requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_env.hpp"

namespace larkdesk::net {
namespace {

struct RawRequest {
  std::string head;  // request line and header lines, CRLF-separated, without the blank line
  std::string body;
  std::string target() const {
    auto sp = head.find(' ');
    return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  }
  // Header lines after the request line.
  std::vector<std::string> header_lines() const {
    std::vector<std::string> out;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      out.push_back(head.substr(pos + 2, next == std::string::npos ? std::string::npos
                                                                     : next - pos - 2));
      pos = next;
    }
    return out;
  }
};

// One connection per request; every answer closes its connection.
class LocalServer {
 public:
  using Handler = std::function<std::string(const RawRequest&)>;
  explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LocalServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string data;
    char buf[4096];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) {
        ::close(c);
        return;
      }
      data.append(buf, static_cast<size_t>(n));
    }
    RawRequest r{data.substr(0, end), data.substr(end + 4)};
    size_t length = 0;
    for (const auto& line : r.header_lines())
      if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
    while (r.body.size() < length) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      r.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
    }
    std::string answer = handler_(r);
    if (!answer.empty()) {
      size_t off = 0;
      while (off < answer.size()) {
        ssize_t n = ::write(c, answer.data() + off, answer.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));  // never answers in time
    }
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::vector<RawRequest> requests_;
};

std::string answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

std::shared_ptr<HttpClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return make_http_client({std::string(kBrowserUserAgent), timeout, timeout, 5});
}

TEST(HttpClient, SendsExactlyTheGivenHeadersInOrder) {
  LocalServer server([](const RawRequest&) { return answer(200, "ok"); });
  Headers headers = {{"Content-Type", "application/json; charset=UTF-8"},
                     {"Accept", "*/*"},
                     {"Accept-Encoding", "gzip, deflate, br, zstd"},
                     {"X-CSRF-Token", ""},
                     {"Cookie", ""}};
  auto r = client()->send({"POST", server.url("/api/x"), headers, std::string("{\"a\":1}")});
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->body, "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].head.substr(0, reqs[0].head.find("\r\n")), "POST /api/x HTTP/1.1");
  std::vector<std::string> expected = {
      "Host: 127.0.0.1:" + server.url("").substr(17),
      "User-Agent: " + std::string(kBrowserUserAgent),
      "Content-Type: application/json; charset=UTF-8",
      "Accept: */*",
      "Accept-Encoding: gzip, deflate, br, zstd",
      "X-CSRF-Token:",
      "Cookie:",
      "Content-Length: 7"};
  EXPECT_EQ(reqs[0].header_lines(), expected);
  EXPECT_EQ(reqs[0].body, "{\"a\":1}");
}

TEST(HttpClient, AddsNoAcceptOrEncodingOfItsOwn) {
  LocalServer server([](const RawRequest&) { return answer(200, ""); });
  auto r = client()->send({"PUT", server.url("/s"), {{"X-A", "1"}}, std::string()});
  ASSERT_TRUE(r) << r.error().description;
  auto lines = server.requests().at(0).header_lines();
  std::vector<std::string> expected = {"Host: 127.0.0.1:" + server.url("").substr(17),
                                       "User-Agent: " + std::string(kBrowserUserAgent), "X-A: 1",
                                       "Content-Length: 0"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(server.requests().at(0).head.substr(0, 3), "PUT");
}

// With a proxy in the environment, requests for this machine still go straight to it (a plain
// http login would otherwise cross the network in clear); other hosts go through the proxy.
// 192.0.2.1 is a documentation address: only the local proxy ever sees it.
TEST(HttpClient, LocalAddressesNeverGoThroughAProxy) {
  LocalServer target([](const RawRequest&) { return answer(200, "direct"); });
  LocalServer proxy([](const RawRequest&) { return answer(200, "proxied"); });
  const std::string proxy_url = proxy.url("");
  testing::ScopedEnv http_proxy("http_proxy", proxy_url);
  testing::ScopedEnv all_proxy("ALL_PROXY", proxy_url);
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  struct Case {
    std::string url;
    const char* body;
  } cases[] = {
      {target.url("/api/auth/login"), "direct"},
      {"http://localhost:" + target.url("").substr(17) + "/x", "direct"},
      {"http://192.0.2.1/elsewhere", "proxied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = client()->send({"POST", c.url, {}, std::string("password=secret")});
    ASSERT_TRUE(r) << to_error(r.error()).to_string();
    EXPECT_EQ(body_text(*r).value_or(""), c.body);
  }
  EXPECT_EQ(target.requests().size(), 2u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target(), "http://192.0.2.1/elsewhere");
}

// Each hop of a redirect chain is judged by its own address: a page reached through the proxy
// that sends the browser on to this machine is fetched directly.
TEST(HttpClient, EachRedirectHopChoosesItsOwnRoute) {
  LocalServer target([](const RawRequest&) { return answer(200, "direct"); });
  const std::string next = target.url("/next");
  LocalServer proxy(
      [&](const RawRequest&) { return answer(302, "", "Location: " + next + "\r\n"); });
  testing::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  HttpRequest request{"GET", "http://192.0.2.1/start", {}, std::nullopt};
  request.redirects = Redirects::AnyOrigin;
  auto r = client()->send(request);
  ASSERT_TRUE(r) << to_error(r.error()).to_string();
  EXPECT_EQ(body_text(*r).value_or(""), "direct");
  ASSERT_EQ(proxy.requests().size(), 1u);
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].target(), "/next");
}

TEST(HttpClient, ErrorStatusKeepsTheAnswer) {
  LocalServer server([](const RawRequest&) { return answer(401, "denied"); });
  auto r = client()->send({"GET", server.url("/login"), {}, std::nullopt});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().response);
  EXPECT_EQ(r.error().response->status, 401);
  Error e = to_error(r.error());
  EXPECT_EQ(e.kind(), ErrorKind::Http);
  EXPECT_EQ(e.text(), "HTTP 401 from " + server.url("/login") + ": denied");
}

TEST(HttpClient, ErrorStatusWithBinaryBodyHasEmptyBodyPart) {
  LocalServer server([](const RawRequest&) { return answer(500, std::string("\xff\xfe", 2)); });
  auto r = client()->send({"GET", server.url("/x"), {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(to_error(r.error()).text(), "HTTP 500 from " + server.url("/x") + ": ");
  EXPECT_FALSE(body_text(*r.error().response));
}

TEST(HttpClient, NoAnswerCarriesTheClientDescription) {
  int port;
  {
    LocalServer s([](const RawRequest&) { return answer(200, ""); });
    port = std::stoi(s.url("").substr(17));
  }
  auto r = client()->send(
      {"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().response);
  EXPECT_FALSE(r.error().description.empty());
  EXPECT_EQ(to_error(r.error()), Error::http(r.error().description));
}

TEST(HttpClient, TimesOut) {
  LocalServer server([](const RawRequest&) { return std::string(); });
  auto r = client(std::chrono::milliseconds(200))->send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().response);
}

// The time limit holds for the whole request: redirects that each answer in time but together
// take longer do not stretch it. Each hop takes 150 ms of the client's clock.
TEST(HttpClient, TimeLimitCoversTheWholeRedirectChain) {
  test::ManualClock clock;
  LocalServer server([&](const RawRequest& r) {
    clock.advance(std::chrono::milliseconds(150));
    int n = std::stoi(r.target().substr(1));
    if (n == 4) return answer(200, "landed");
    return answer(302, "", "Location: /" + std::to_string(n + 1) + "\r\n");
  });
  HttpClientOptions options{std::string(kBrowserUserAgent), std::chrono::milliseconds(400),
                            std::chrono::milliseconds(400), 5};
  options.clock = &clock;
  auto r = make_http_client(options)->send({"GET", server.url("/0"), {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().response);
  // 0, 150 and 300 ms in: three hops are asked; at 450 ms the fourth is not.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_NE(r.error().description.find("its time limit of 400 ms ran out while following its "
                                       "redirects"),
            std::string::npos)
      << r.error().description;
}

TEST(HttpClient, DecodesGzip) {
  const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                              0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0x48, 0xaf, 0xca, 0x2c,
                              0x00, 0x00, 0x19, 0x6a, 0xd2, 0xdf, 0x0a, 0x00, 0x00, 0x00};
  std::string body(reinterpret_cast<const char*>(gz), sizeof gz);
  LocalServer server([&](const RawRequest&) {
    return answer(200, body, "Content-Encoding: gzip\r\n");
  });
  auto r = client()->send(
      {"GET", server.url("/"), {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, std::nullopt});
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->body, "hello gzip");
}

TEST(HttpClient, RedirectCookiesGoToTheOwnStoreOnly) {
  LocalServer server([](const RawRequest& r) {
    if (r.target() == "/start")
      return answer(302, "", "Location: /final\r\nSet-Cookie: hop=1; Path=/\r\n");
    if (r.target() == "/other") return answer(200, "page", "Set-Cookie: aside=1; Path=/\r\n");
    return answer(200, "page", "Set-Cookie: sid=abc; Path=/\r\n");
  });
  auto c = client();
  auto r = c->send({"GET", server.url("/start"), {}, std::nullopt});
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->url, server.url("/final"));
  // Only the final answer's headers are reported.
  EXPECT_EQ(r->header_values("set-cookie"), std::vector<std::string>{"sid=abc; Path=/"});
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto final_lines = reqs[1].header_lines();
  EXPECT_NE(std::find(final_lines.begin(), final_lines.end(), "Cookie: hop=1"),
            final_lines.end());

  // A request with its own Cookie header gets no second one from the store, and what its
  // answer sets stays out of the store.
  auto r2 = c->send({"GET", server.url("/other"), {{"Cookie", "mine=1"}}, std::nullopt});
  ASSERT_TRUE(r2);
  auto lines = server.requests().back().header_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Cookie", 0) == 0; }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Cookie: mine=1"), lines.end());

  // A later request without its own Cookie header replays the store.
  ASSERT_TRUE(c->send({"GET", server.url("/again"), {}, std::nullopt}));
  lines = server.requests().back().header_lines();
  auto cookie = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Cookie: ", 0) == 0; });
  ASSERT_NE(cookie, lines.end());
  EXPECT_NE(cookie->find("hop=1"), std::string::npos);
  EXPECT_NE(cookie->find("sid=abc"), std::string::npos);
  EXPECT_EQ(cookie->find("aside"), std::string::npos);
}

TEST(HttpClient, StopsAfterFiveRedirects) {
  LocalServer server([](const RawRequest& r) {
    int n = std::stoi(r.target().substr(1));
    return answer(302, "", "Location: /" + std::to_string(n + 1) + "\r\n");
  });
  auto r = client()->send({"GET", server.url("/0"), {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().response);
  EXPECT_EQ(server.requests().size(), 6u);
}

// A request carrying credentials never follows a redirect out of its origin, nor in circles;
// the error names the target's origin only.
TEST(HttpClient, RedirectsStayInTheirOriginAndNeverLoop) {
  LocalServer other([](const RawRequest&) { return answer(200, "stolen"); });
  const std::string other_origin = "http://127.0.0.1:" + other.url("").substr(17);
  LocalServer server([&](const RawRequest& r) {
    std::string t = r.target();
    if (t == "/cross") return answer(307, "", "Location: " + other.url("/steal?tok=q1") + "\r\n");
    if (t == "/cross-ui")
      return answer(307, "",
                    "Location: http://user:pw9@127.0.0.1:" + other.url("").substr(17) + "/x\r\n");
    if (t == "/loop") return answer(307, "", "Location: /loop\r\n");
    if (t == "/same307") return answer(307, "", "Location: /landing\r\n");
    if (t == "/same302") return answer(302, "", "Location: /landing\r\n");
    return answer(200, r.head.substr(0, r.head.find(' ')) + " " + r.body);
  });
  struct Case {
    const char* name;
    std::string path;
    Redirects policy;
    std::string error;   // a part of the description; empty: success
    std::string answer;  // the final body on success
    size_t own_requests;
    size_t other_requests;
  };
  const Case cases[] = {
      {"307 to another origin", "/cross", Redirects::SameOrigin,
       "refused to follow a redirect to another origin (" + other_origin + ")", "", 1, 0},
      {"user info in the target", "/cross-ui", Redirects::SameOrigin,
       "another origin (" + other_origin + ")", "", 1, 0},
      {"307 loop", "/loop", Redirects::SameOrigin, "refused to follow a redirect loop", "", 1, 0},
      {"307 in the origin", "/same307", Redirects::SameOrigin, "", "POST password=p1", 2, 0},
      {"302 in the origin", "/same302", Redirects::SameOrigin, "", "GET ", 2, 0},
      {"any origin", "/cross", Redirects::AnyOrigin, "", "stolen", 1, 1},
  };
  size_t own_before = 0, other_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request{"POST", server.url(c.path), {}, std::string("password=p1")};
    request.redirects = c.policy;
    auto r = client()->send(request);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().description;
      EXPECT_EQ(r->body, c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_FALSE(r.error().response);
      EXPECT_NE(r.error().description.find(c.error), std::string::npos) << r.error().description;
      for (const char* hidden : {"steal", "tok=", "q1", "pw9", "user"})
        EXPECT_EQ(r.error().description.find(hidden), std::string::npos) << hidden;
    }
    EXPECT_EQ(server.requests().size() - own_before, c.own_requests);
    EXPECT_EQ(other.requests().size() - other_before, c.other_requests);
    own_before = server.requests().size();
    other_before = other.requests().size();
  }
}

TEST(HttpClient, BodiesOverTheLimitFailWithoutAnAnswer) {
  const std::string big(300 * 1024, 'x');
  LocalServer server([&](const RawRequest& r) {
    if (r.target() == "/headers") {
      std::string extra;
      for (int i = 0; i < 400; ++i)
        extra += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
      return answer(200, "", extra);
    }
    return answer(r.target() == "/error" ? 500 : 200, big);
  });
  HttpRequest request{"GET", server.url("/ok"), {}, std::nullopt};
  request.max_body = 256 * 1024;
  auto r = client()->send(request);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().response);
  EXPECT_NE(r.error().description.find("the answer body is larger than 256 KiB"), std::string::npos)
      << r.error().description;
  request.max_body = kMaxJsonBodyBytes;
  EXPECT_TRUE(client()->send(request));

  auto headers = client()->send({"GET", server.url("/headers"), {}, std::nullopt});
  ASSERT_FALSE(headers);
  EXPECT_NE(headers.error().description.find("the answer headers are larger than"),
            std::string::npos)
      << headers.error().description;
}

TEST(HttpClient, ErrorTextQuotesOnlyTheStartOfTheBody) {
  const std::string big(100 * 1024, 'e');
  LocalServer server([&](const RawRequest&) { return answer(500, big); });
  auto r = client()->send({"GET", server.url("/x"), {}, std::nullopt});
  ASSERT_FALSE(r);
  std::string text = to_error(r.error()).text();
  EXPECT_EQ(text, "HTTP 500 from " + server.url("/x") + ": " + std::string(4096, 'e') + "... [" +
                      std::to_string(big.size() - 4096) + " more bytes]");
}

TEST(HttpClient, RefusesHeaderValuesWithLineBreaks) {
  LocalServer server([](const RawRequest&) { return answer(200, ""); });
  auto r = client()->send(
      {"GET", server.url("/"), {{"X-CSRF-Token", "a\r\nX-Evil: 1"}}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ThreadedHttpClient, ConcurrentRequestsShareOneClient) {
  LocalServer server([](const RawRequest& r) {
    return answer(200, r.target(), "Set-Cookie: c" + r.target().substr(1) + "=1\r\n");
  });
  auto c = client();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string path = "/" + std::to_string(t * 100 + i);
        auto r = c->send({"GET", server.url(path), {}, std::nullopt});
        if (r && r->body == path) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace larkdesk::net
