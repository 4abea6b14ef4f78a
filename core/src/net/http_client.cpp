#include "net/http_client.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <simdjson.h>

namespace larkdesk::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A curl share handle whose data is guarded by one mutex per kind of shared data.
class Share {
 public:
  explicit Share(bool with_cookies) : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    if (with_cookies) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() {
    if (share_) curl_share_cleanup(share_);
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

struct Transfer {
  std::string body;
  Headers headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer (redirect hop or interim answer): only the final one's headers are kept.
    t->headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  t->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                          std::string(trim(line.substr(colon + 1))));
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options)
      : options_(std::move(options)), cookie_share_(true), plain_share_(false) {
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) ca_file_ = f;
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) ca_dir_ = d;
  }

  HttpResult send(const HttpRequest& request) override {
    bool has_accept = false, has_encoding = false, has_type = false, has_cookie = false;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&list](const std::string& line) {
      curl_slist* l = curl_slist_append(list.get(), line.c_str());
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
      has_accept |= iequals(name, "Accept");
      has_encoding |= iequals(name, "Accept-Encoding");
      has_type |= iequals(name, "Content-Type");
      has_cookie |= iequals(name, "Cookie");
      // "Name;" is curl's spelling of a header sent with an empty value.
      if (!append(value.empty() ? name + ";" : name + ": " + value))
        return tl::unexpected(HttpFailure{std::nullopt, "out of memory"});
    }
    // Headers curl would add on its own are removed unless the request sets them.
    if (!has_accept) append("Accept:");
    if (!has_encoding) append("Accept-Encoding:");
    if (request.body && !has_type) append("Content-Type:");
    append("Expect:");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return tl::unexpected(HttpFailure{std::nullopt, "cannot create a curl handle"});
    CURL* c = easy.get();
    Transfer transfer;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // Decode every encoding curl knows; the Accept-Encoding header itself is the request's.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, ca_dir_.c_str());
    if (has_cookie) {
      // The caller manages cookies for this request; the store must not add a second header.
      curl_easy_setopt(c, CURLOPT_SHARE, plain_share_.get());
    } else {
      curl_easy_setopt(c, CURLOPT_SHARE, cookie_share_.get());
      curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    if (request.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
        detail.pop_back();
      return tl::unexpected(HttpFailure{
          std::nullopt, fmt::format("error sending request for url ({}): {}", request.url,
                                    detail)});
    }

    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    if (response.status >= 400) {
      std::string description =
          fmt::format("HTTP status {} for url ({})", response.status, response.url);
      return tl::unexpected(HttpFailure{std::move(response), std::move(description)});
    }
    return response;
  }

 private:
  HttpClientOptions options_;
  std::string ca_file_;
  std::string ca_dir_;
  Share cookie_share_;
  Share plain_share_;
};

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) out.push_back(v);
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
  auto text = body_text(r);
  return Error::http(
      fmt::format("HTTP {} from {}: {}", r.status, r.url, text ? *text : std::string()));
}

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  global_init();
  return std::make_shared<CurlHttpClient>(options);
}

}  // namespace larkdesk::net
