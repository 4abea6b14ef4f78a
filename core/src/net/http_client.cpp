#include "net/http_client.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ascii.hpp"
#include "base_url.hpp"
#include "curl_library.hpp"

namespace larkdesk::net {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == ':' || c == ';') return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

/// libcurl's entry points. Reached only through a client make_http_client made, which it makes
/// once the library was found.
const CurlLibrary& curl() { return *curl_library(); }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// A curl share handle whose data is guarded by one mutex per kind of shared data.
class Share {
 public:
  Share() : share_(curl().share_init()) {
    if (!share_) return;
    curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() {
    if (share_) curl().share_cleanup(share_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mutex_for(data).unlock();
  }
  std::mutex& mutex_for(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return mutexes_[i < mutexes_.size() ? i : 0];
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

/// Largest header block of one answer.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct Transfer {
  std::string body;
  Headers headers;
  std::size_t max_body = kMaxJsonBodyBytes;
  std::size_t header_bytes = 0;
  bool body_too_large = false;
  bool headers_too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * count > t->max_body) {
    t->body_too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer (interim answer): only the final one's headers are kept.
    t->headers.clear();
    t->header_bytes = 0;
    return size * count;
  }
  t->header_bytes += line.size();
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  t->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                          std::string(trim(line.substr(colon + 1))));
  return size * count;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

/// Scheme, host and port of an absolute URL, lower case, the port made explicit.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  std::string text() const { return scheme + "://" + host + ":" + port; }
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl().url());
  if (!u || curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* p = nullptr;
    if (curl().url_get(u.get(), which, &p, flags) != CURLUE_OK || !p) return std::nullopt;
    std::string out(p);
    curl().free(p);
    for (auto& c : out) c = ascii_lower(c);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpFailure no_answer(std::string description) {
  return HttpFailure{std::nullopt, std::move(description)};
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};

/// The method and body of one hop of a request; curl keeps pointing into `body`.
void set_method(CURL* c, const std::string& method, const std::string* body) {
  curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  if (method == "GET") {
    curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl().easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl().easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  } else if (method == "POST") {
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl().easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) ca_file_ = f;
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) ca_dir_ = d;
  }

  HttpResult send(const HttpRequest& request) override {
    bool has_accept = false, has_encoding = false, has_type = false, has_cookie = false;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&list](const std::string& line) {
      curl_slist* l = curl().slist_append(list.get(), line.c_str());
      if (l) {
        (void)list.release();
        list.reset(l);
      }
      return l != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
      if (!valid_header_name(name))
        return tl::unexpected(HttpFailure{std::nullopt, "invalid request header name"});
      if (!valid_header_value(value))
        return tl::unexpected(
            HttpFailure{std::nullopt, fmt::format("invalid value of request header {}", name)});
      has_accept |= ascii_iequals(name, "Accept");
      has_encoding |= ascii_iequals(name, "Accept-Encoding");
      has_type |= ascii_iequals(name, "Content-Type");
      has_cookie |= ascii_iequals(name, "Cookie");
      // "Name;" is curl's spelling of a header sent with an empty value.
      if (!append(value.empty() ? name + ";" : name + ": " + value))
        return tl::unexpected(HttpFailure{std::nullopt, "out of memory"});
    }
    // Headers curl would add on its own are removed unless the request sets them.
    if (!has_accept) append("Accept:");
    if (!has_encoding) append("Accept-Encoding:");
    if (request.body && !has_type) append("Content-Type:");
    append("Expect:");

    std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
    if (!easy) return tl::unexpected(HttpFailure{std::nullopt, "cannot create a curl handle"});
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Redirects are followed below, one hop at a time, so that each target can be checked
    // before anything is sent to it.
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // Decode every encoding curl knows; the Accept-Encoding header itself is the request's.
    curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl().easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl().easy_setopt(c, CURLOPT_CAPATH, ca_dir_.c_str());
    // Every request shares one pool of connections (and TLS sessions), so that a login reuses
    // the connection of its login page. The cookie store is shared with it but only used by
    // requests that turn the cookie engine on: one that carries its own Cookie header leaves it
    // off, so the store neither adds a second header nor keeps what the answer sets.
    curl().easy_setopt(c, CURLOPT_SHARE, share_.get());
    if (!has_cookie) curl().easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl().easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);

    std::string method = request.method;
    bool send_body = true;
    std::string url = request.url;
    const std::optional<Origin> origin = origin_of(url);
    std::vector<std::string> visited = {url};
    std::optional<Origin> at = origin;  // of the hop being requested
    // The time limit is the whole request's, its redirects included: each hop gets what is left.
    Clock& clock = *options_.clock;
    const auto deadline = clock.now() + options_.request_timeout;
    for (long hop = 0;; ++hop) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
      if (left.count() <= 0)
        return tl::unexpected(no_answer(
            fmt::format("error sending request for url ({}): its time limit of {} ms ran out "
                        "while following its redirects",
                        request.url, options_.request_timeout.count())));
      curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(left, options_.connect_timeout).count()));
      Transfer transfer;
      transfer.max_body = request.max_body;
      errbuf[0] = 0;
      // As in a browser, traffic for this machine never goes through a proxy: with http_proxy
      // set, a plain-http login to a local address would otherwise cross the network in clear.
      // Other hosts keep the proxy the environment names.
      const bool local = at && is_loopback_host(at->host);
      curl().easy_setopt(c, CURLOPT_PROXY, local ? "" : static_cast<const char*>(nullptr));
      curl().easy_setopt(c, CURLOPT_URL, url.c_str());
      curl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
      curl().easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
      set_method(c, method, send_body && request.body ? &*request.body : nullptr);

      CURLcode code = curl().easy_perform(c);
      if (code != CURLE_OK) {
        if (transfer.body_too_large)
          return tl::unexpected(no_answer(fmt::format(
              "error sending request for url ({}): the answer body is larger than {} KiB", url,
              request.max_body / 1024)));
        if (transfer.headers_too_large)
          return tl::unexpected(no_answer(fmt::format(
              "error sending request for url ({}): the answer headers are larger than {} KiB", url,
              kMaxHeaderBytes / 1024)));
        std::string detail = errbuf[0] ? std::string(errbuf) : curl().easy_strerror(code);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
          detail.pop_back();
        return tl::unexpected(
            no_answer(fmt::format("error sending request for url ({}): {}", url, detail)));
      }

      HttpResponse response;
      curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
      char* target = nullptr;
      curl().easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
      if (is_redirect(response.status) && target && *target) {
        // Only the origin of the target is ever named: its path, query or user info may carry
        // anything.
        std::string next(target);
        std::optional<Origin> to = origin_of(next);
        if (!to || (to->scheme != "http" && to->scheme != "https"))
          return tl::unexpected(no_answer(fmt::format(
              "refused to follow a redirect from {} to an address that is not http or https",
              url)));
        if (origin && origin->scheme == "https" && to->scheme != "https")
          return tl::unexpected(no_answer(
              fmt::format("refused to follow a redirect from https to plain http ({}) for {}",
                          to->text(), request.url)));
        if (request.redirects == Redirects::SameOrigin && (!origin || *to != *origin))
          return tl::unexpected(no_answer(fmt::format(
              "refused to follow a redirect to another origin ({}) for {}: the request carries "
              "credentials",
              to->text(), request.url)));
        if (std::find(visited.begin(), visited.end(), next) != visited.end())
          return tl::unexpected(no_answer(fmt::format(
              "refused to follow a redirect loop ({}) for {}", to->text(), request.url)));
        if (hop >= options_.max_redirects)
          return tl::unexpected(no_answer(fmt::format("too many redirects (more than {}) for {}",
                                                      options_.max_redirects, request.url)));
        // What a browser does: 303 and a redirected POST become a GET without a body; 307 and
        // 308 repeat the request as it was.
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && method == "POST")) {
          method = "GET";
          send_body = false;
        }
        visited.push_back(next);
        url = std::move(next);
        at = std::move(to);
        continue;
      }

      response.url = url;
      response.headers = std::move(transfer.headers);
      response.body = std::move(transfer.body);
      if (response.status >= 400) {
        std::string description =
            fmt::format("HTTP status {} for url ({})", response.status, response.url);
        return tl::unexpected(HttpFailure{std::move(response), std::move(description)});
      }
      return response;
    }
  }

 private:
  HttpClientOptions options_;
  std::string ca_file_;
  std::string ca_dir_;
  Share share_;
};

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) out.push_back(v);
  return out;
}

Result<std::string> body_text(const HttpResponse& response) {
  if (!simdjson::validate_utf8(response.body.data(), response.body.size()))
    return fail(Error::io("stream did not contain valid UTF-8"));
  return response.body;
}

Error to_error(const HttpFailure& failure) {
  if (!failure.response) return Error::http(failure.description);
  const HttpResponse& r = *failure.response;
  return Error::http_status(r.status, r.url, r.body);
}

namespace {

/// The client of a machine without libcurl: every request fails with the reason.
class UnavailableHttpClient final : public HttpClient {
 public:
  explicit UnavailableHttpClient(std::string reason) : reason_(std::move(reason)) {}
  HttpResult send(const HttpRequest&) override {
    return tl::unexpected(HttpFailure{std::nullopt, reason_});
  }

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  if (!curl_library()) return std::make_shared<UnavailableHttpClient>(curl_library_error());
  global_init();
  return std::make_shared<CurlHttpClient>(options);
}

}  // namespace larkdesk::net
