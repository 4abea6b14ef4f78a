#pragma once
// The HTTPS client of a broker session: requests with exact header lists, an own cookie store,
// transparent decoding of compressed answers, and failures that keep the answer.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "clock.hpp"
#include "error.hpp"

namespace larkdesk::net {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

/// Which redirects a request follows. Neither kind ever follows one from https to http, one
/// back to an address already requested in the same chain, or more than the client's limit.
enum class Redirects {
  /// Only to the request's own origin (scheme, host and port): the request carries
  /// credentials (password, CSRF token, cookies) that must reach no other server.
  SameOrigin,
  /// To any origin: the request carries nothing secret.
  AnyOrigin,
};

/// Largest answer body, after decoding, of a JSON call and of a page.
inline constexpr std::size_t kMaxJsonBodyBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxPageBodyBytes = std::size_t{16} << 20;

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;
  /// Sent in this order, exactly; the client adds only Host, User-Agent and, for a body,
  /// Content-Length. An empty value is sent as an empty header.
  Headers headers;
  /// Sent with Content-Length when present (also when empty); absent sends no body.
  std::optional<std::string> body;
  Redirects redirects = Redirects::SameOrigin;
  /// A longer answer body (after decoding) fails the request, without an answer.
  std::size_t max_body = kMaxJsonBodyBytes;
};

struct HttpResponse {
  long status = 0;
  std::string url;  // the URL of the final answer, after redirects
  Headers headers;  // the final answer's headers in arrival order, names as received
  std::string body; // decoded bytes

  /// Values of every header named `name` (any letter case), in arrival order.
  std::vector<std::string> header_values(std::string_view name) const;
};

/// A request that got no answer (response absent; description from the client) or an answer
/// with a status of 400 or above (response present).
struct HttpFailure {
  std::optional<HttpResponse> response;
  std::string description;
};

using HttpResult = tl::expected<HttpResponse, HttpFailure>;

/// The answer body as text: Error::io when it is not valid UTF-8.
Result<std::string> body_text(const HttpResponse& response);

/// The one conversion of client failures into Error: an error status gives
/// Error::http_status ("HTTP {status} from {url}: {body}", the body cut to its first KiBs and
/// empty when it is not text), no answer gives Error::http(description).
Error to_error(const HttpFailure& failure);

/// Sends requests. Implementations are safe to call from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Sends one request, following the redirects request.redirects allows. A redirect it may
  /// not follow, a redirect loop, too many redirects and a body over request.max_body are
  /// failures without an answer whose description names at most the origin of the redirect
  /// target (never its path, query or user info). Never throws.
  virtual HttpResult send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds request_timeout{30000};  ///< for the whole request, redirects included
  std::chrono::milliseconds connect_timeout{30000};
  long max_redirects = 5;
  /// The time request_timeout is counted on. Never null; outlives the client.
  Clock* clock = &real_clock();
};

/// The browser user agent every DXtrade request carries.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

/// The libcurl client. Keeps its own cookie store (domain and path rules) for requests that
/// carry no "Cookie" header of their own; a request with its own "Cookie" header bypasses the
/// store entirely (nothing added, nothing recorded), so the header is never sent twice.
/// Certificates are checked against the system roots, or the file named by SSL_CERT_FILE.
std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options);

}  // namespace larkdesk::net
