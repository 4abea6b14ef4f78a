/*
 * Stands in for the network in tests: send() stores a copy of the request, then returns what the
 * callback given at construction makes of it. The static builders produce values for such a
 * callback: a success, an HTTP error carrying its response, or a failure without one. One mutex
 * guards the recorded requests, so sent() may run while other threads send.
 */
#pragma once
// An HttpClient that records requests and answers from a script; for DXtrade unit tests.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace larkdesk::test {

class FakeHttp : public net::HttpClient {
 public:
  using Reply = std::function<net::HttpResult(const net::HttpRequest&)>;
  explicit FakeHttp(Reply reply = {}) : reply_(std::move(reply)) {}

  net::HttpResult send(const net::HttpRequest& request) override {
    {
      // The lock ends before the callback runs, so a reply may itself call sent() without
      // deadlock; calls to the callback are not serialised.
      std::lock_guard lock(mu_);
      sent_.push_back(request);
    }
    if (!reply_) return ok("");
    return reply_(request);
  }
  std::vector<net::HttpRequest> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

  static net::HttpResponse response(long status, std::string body, net::Headers headers = {},
                                    std::string url = "http://p/x") {
    net::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.url = std::move(url);
    return r;
  }
  static net::HttpResult ok(std::string body, net::Headers headers = {}) {
    return response(200, std::move(body), std::move(headers));
  }
  static net::HttpResult status(long code, std::string body, net::Headers headers = {},
                                std::string url = "http://p/x") {
    // Built before url is moved into the response below.
    std::string description = "HTTP status " + std::to_string(code) + " for url (" + url + ")";
    return tl::unexpected(net::HttpFailure{
        response(code, std::move(body), std::move(headers), std::move(url)), description});
  }
  static net::HttpResult no_answer(std::string description) {
    return tl::unexpected(net::HttpFailure{std::nullopt, std::move(description)});
  }

 private:
  Reply reply_;
  std::mutex mu_;
  std::vector<net::HttpRequest> sent_;
};

}  // namespace larkdesk::test
