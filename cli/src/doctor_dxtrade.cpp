// The DXtrade checks of `doctor`: the steps of the adapter's connect, each told apart, from the
// credentials to the first frame of the push channel. The login is the only request that
// carries a secret; nothing after the push channel's first frame is requested.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base_url.hpp"
#include "doctor_clock.hpp"
#include "doctor_steps.hpp"
#include "dump_guard.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/login_answer.hpp"
#include "dxtrade/requests.hpp"
#include "json/text_scan.hpp"
#include "net/http_client.hpp"
#include "net/tls_check.hpp"
#include "net/websocket.hpp"
#include "secret/session_bus_check.hpp"
#include "tws/client.hpp"
#include "tws/socket.hpp"

namespace larkdesk::cli {

namespace {

/// A certificate that ends sooner gets a warning.
constexpr long kCertificateWarnDays = 14;
/// Resolved addresses shown by name; more are counted.
constexpr std::size_t kAddressesShown = 4;

constexpr const char* kCredentialsHint =
    "write username and password under [broker] in the configuration file once: the next run "
    "moves them into the keyring and removes them from the file";

/// Host (without the brackets of an IPv6 literal) and port of an address check_base_url took:
/// its host and port are known to be well formed, so they are only read here.
struct Origin {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
};

Origin origin_of(std::string_view url) {
  Origin o;
  o.tls = url.starts_with("https://");
  url.remove_prefix(url.find("://") + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  std::string_view port_text;
  if (url.starts_with("[")) {
    const std::size_t close = url.find(']');
    o.host = std::string(url.substr(1, close - 1));
    if (close + 1 < url.size()) port_text = url.substr(close + 2);
  } else {
    const std::size_t colon = url.find(':');
    o.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) port_text = url.substr(colon + 1);
  }
  o.port = o.tls ? 443 : 80;
  if (!port_text.empty())
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), o.port);
  return o;
}

/// The numeric addresses `host` resolves to, or the resolver's text.
Result<std::vector<std::string>> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
    return fail(Error::io(::gai_strerror(rc)));
  std::vector<std::string> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    const int rc =
        ::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (rc == 0 && std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

/// The secret store's checks: the bus, the keyring, then both entries. The credentials when all
/// passed.
std::optional<Credentials> check_secret_store(SecretStore& store, DoctorReport& report) {
  if (auto bus = check_session_bus(kStepLimit); !bus) {
    report.fail("session bus", bus.error().text(), kNoDesktopHint);
    return std::nullopt;
  }
  report.ok("session bus", "reachable");

  // The secrets are about to be in memory.
  keep_credentials_out_of_core_dumps();
  // The user name's entry is read first, as connect reads it: a keyring that cannot be reached
  // or unlocked fails here.
  auto username = store.read("username");
  if (!username && username.error().kind != SecretErrorKind::NoEntry) {
    report.fail("keyring", username.error().description,
                username.error().kind == SecretErrorKind::NoStorageAccess
                    ? kNoDesktopHint
                    : credentials_hint(SecretErrorKind::Other));
    return std::nullopt;
  }
  report.ok("keyring", username ? "unlocked" : "answers");
  if (!username) {
    report.fail("credentials", "no \"username\" entry in the keyring", kCredentialsHint);
    return std::nullopt;
  }
  auto password = store.read("password");
  if (!password) {
    report.fail("credentials",
                password.error().kind == SecretErrorKind::NoEntry
                    ? "no \"password\" entry in the keyring"
                    : "the \"password\" entry cannot be read: " + password.error().description,
                kCredentialsHint);
    return std::nullopt;
  }
  Credentials credentials{std::move(*username), std::move(*password)};
  report.ok("credentials", "\"username\" and \"password\" entries present");
  return credentials;
}

/// Name resolution, TCP and, for https, the certificate. False when a check failed.
bool check_reach(const Origin& origin, Clock& clock, DoctorReport& report) {
  auto addresses = resolve(origin.host);
  if (!addresses || addresses->empty()) {
    report.fail("dns", origin.host + ": " + (addresses ? "no address" : addresses.error().text()),
                "check the host name in base_url, and that this machine can resolve names");
    return false;
  }
  report.ok("dns", origin.host + " resolves to " + listed_text(*addresses, kAddressesShown));

  const std::string where = origin.host + ":" + std::to_string(origin.port);
  auto fd = tws::connect_socket({origin.host, origin.port}, kStepLimit, clock);
  if (!fd) {
    report.fail("tcp", where + ": " + fd.error().text(),
                fd.error().cause() == ErrorCause::Refused
                    ? "nothing listens on that port: check the port in base_url"
                    : "check base_url, and that a firewall or proxy lets the connection through");
    return false;
  }
  report.ok("tcp", where + " accepts connections");

  if (!origin.tls) {
    ::close(*fd);
    report.ok("tls", "not used: plain http to this machine");
    return true;
  }
  auto tls = net::check_tls(*fd, origin.host, kStepLimit, clock);
  ::close(*fd);
  if (!tls) {
    report.fail("tls", tls.error().text(),
                "the port does not speak TLS as expected: check the scheme and port of base_url");
    return false;
  }
  if (tls->verify_error) {
    report.fail("tls", "certificate not accepted: " + *tls->verify_error,
                "the certificate must be for the host of base_url and signed by a root this "
                "machine trusts; a private CA goes into the system store "
                "(update-ca-certificates) or the file SSL_CERT_FILE names");
    return false;
  }
  const std::string found = tls->protocol + ", certificate verified for " + origin.host +
                            ", expires in " + std::to_string(tls->days_left) +
                            (tls->days_left == 1 ? " day" : " days");
  if (tls->days_left < kCertificateWarnDays)
    report.warn("tls", found,
                "the platform must renew its certificate: once it expires, no command connects");
  else
    report.ok("tls", found);
  return true;
}

}  // namespace

void check_dxtrade(const Config& config, SecretStore& store, Clock& clock, DoctorReport& report) {
  // Credentials first, as connect reads them before it sends anything.
  std::optional<Credentials> credentials = check_secret_store(store, report);
  if (!credentials) return;

  // The address rule every command applies.
  auto checked = check_base_url(config.broker.base_url);
  if (!checked) {
    report.fail("base address", checked.error().text(),
                "base_url is https://HOST[:PORT] (plain http only to this machine)");
    return;
  }
  const std::string base_url = dxtrade::trim_base_url(*checked);
  report.ok("base address", base_url);
  if (!check_reach(origin_of(base_url), clock, report)) return;

  // The login page, as connect fetches it.
  auto client =
      net::make_http_client({std::string(dxtrade::kUserAgent), kStepLimit, kStepLimit, 5});
  dxtrade::CookieJar jar;
  auto page = client->send({"GET", base_url, dxtrade::login_page_headers(), std::nullopt,
                            net::Redirects::AnyOrigin, net::kMaxPageBodyBytes});
  const auto page_arrived = clock.system_now();
  if (!page) {
    report.fail("login page", net::to_error(page.error()).text(),
                "base_url must be the address of the platform's web front end");
    return;
  }
  auto page_text = net::body_text(*page);
  if (!page_text) {
    report.fail("login page", page_text.error().text(),
                "base_url must be the address of the platform's web front end");
    return;
  }
  jar.merge_from_response(*page);
  report.ok("login page", "HTTP " + std::to_string(page->status));
  // A page without the token does not stop the login (connect goes on too), but every JSON
  // call after it would be refused.
  const std::string csrf_token = dxtrade::scrape_csrf_token(*page_text);
  if (csrf_token.empty())
    report.fail("csrf token", "the login page has no <meta name=\"csrf\" content=\"...\">",
                "the platform would refuse every request after the login: check that base_url "
                "is the platform's own address, not a proxy's or a portal's");
  else
    report.ok("csrf token", "found");

  // The login: are the credentials accepted. Its answer is read, never printed.
  auto login = client->send({"POST", base_url + "/api/auth/login",
                             dxtrade::login_headers(base_url, jar.to_header_string()),
                             dxtrade::login_body(credentials->username, credentials->password)});
  if (!login) {
    report.fail("login", net::to_error(login.error()).text(),
                "the platform refused the login request: check base_url");
    return;
  }
  jar.merge_from_response(*login);
  nlohmann::ordered_json answer;
  if (json::nesting_within(login->body))
    answer = nlohmann::ordered_json::parse(login->body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded() || !answer.is_object()) {
    report.fail("login", "the answer is not a JSON object",
                "base_url must be the platform's address: its login answers JSON");
    return;
  }
  if (!dxtrade::login_succeeded(answer)) {
    report.fail("login", "the platform refused the credentials", kCredentialsHint);
    return;
  }
  report.ok("login", "credentials accepted");

  // The push channel: the upgrade, and the first frame the platform sends on it.
  net::WsTimeouts ws_timeouts;
  ws_timeouts.connect = kStepLimit;
  auto socket = net::connect_websocket(
      dxtrade::websocket_url(base_url),
      dxtrade::upgrade_headers(base_url, jar.to_header_string(), net::make_websocket_key()),
      ws_timeouts);
  if (!socket) {
    report.fail("push channel", socket.error().text(),
                "the platform refused the WebSocket upgrade: a proxy between may not pass "
                "WebSocket traffic");
    return;
  }
  // Pings may come first; the snapshot's first text frame is what counts.
  const auto upgraded = clock.now();
  const auto deadline = upgraded + kStepLimit;
  Result<net::WsMessage> first = net::WsMessage{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    first = left.count() > 0 ? (*socket)->read(left) : Result<net::WsMessage>(net::WsMessage{});
    if (!first ||
        (first->kind != net::WsMessageKind::Ping && first->kind != net::WsMessageKind::Pong &&
         first->kind != net::WsMessageKind::Binary))
      break;
    if (first->kind == net::WsMessageKind::Ping) (void)(*socket)->send_pong(first->payload);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - upgraded);
  (*socket)->close();
  if (!first || first->kind != net::WsMessageKind::Text) {
    const std::string what = !first ? "failed: " + first.error().text()
                             : first->kind == net::WsMessageKind::TimedOut
                                 ? "no frame within " + ms_text(kStepLimit)
                                 : "closed before its first frame";
    report.fail("push channel", "upgraded, then " + what,
                "the platform accepted the channel but sends no snapshot: a proxy may hold "
                "WebSocket traffic back, or the platform is not serving the session");
    return;
  }
  report.ok("push channel", "upgraded, first frame after " + ms_text(took));

  // The clock against the platform's, by the Date header of the login page.
  auto dates = page->header_values("date");
  auto server_time = dates.empty() ? std::nullopt : parse_http_date(dates.front());
  if (!server_time) {
    report.warn("clock", "the platform's answer has no Date header to compare with",
                "keep this machine's clock synchronised (timedatectl set-ntp true): order-history "
                "days and locate expiry times are read against it");
    return;
  }
  const auto offset = clock_offset(*server_time, page_arrived);
  const std::string seconds = std::to_string(std::chrono::abs(offset).count());
  if (std::chrono::abs(offset) > kClockTolerance) {
    report.warn("clock",
                "this machine's clock is " + seconds + " s " +
                    (offset.count() > 0 ? "behind" : "ahead of") + " the platform's",
                "set the clock right (timedatectl set-ntp true): order-history days and locate "
                "expiry times are read against it");
    return;
  }
  report.ok("clock", "within " + seconds + " s of the platform's");
}

}  // namespace larkdesk::cli
