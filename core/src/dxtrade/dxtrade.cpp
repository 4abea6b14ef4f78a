#include "dxtrade/dxtrade.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base_url.hpp"
#include "debug.hpp"
#include "dxtrade/login_answer.hpp"
#include "dxtrade/requests.hpp"
#include "dxtrade/ws.hpp"
#include "json/text_scan.hpp"
#include "quoted_text.hpp"
#include "select.hpp"

namespace larkdesk::dxtrade {
namespace {

// The list form of cookie names in diagnostics: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out + "]";
}

}  // namespace

Result<BrokerSession> connect(const Config& config, SecretStore& store) {
  return connect(config, store, ConnectTimings{});
}

Result<BrokerSession> connect(const Config& config, SecretStore& store,
                              const ConnectTimings& timings) {
  // The address is checked before anything, the credentials included, goes near it.
  auto checked_url = check_base_url(config.broker.base_url);
  if (!checked_url) return fail(checked_url.error());
  std::string base_url = trim_base_url(*checked_url);

  auto credentials =
      load_credentials(config.broker.session_username, config.broker.session_password, store);
  if (!credentials) return fail(credentials.error());

  // One client per session: its settings and its own cookie store last as long as the handle.
  // Made here, so that a refused address or missing credentials load no HTTP library.
  std::shared_ptr<net::HttpClient> client = net::make_http_client(
      {std::string(kUserAgent), timings.request_timeout, timings.request_timeout, 5});
  CookieJar jar;

  // The login page carries the CSRF token and the first session cookies. It carries nothing
  // secret, so it may be redirected anywhere (never to plain http from https).
  auto page = client->send({"GET", base_url, login_page_headers(), std::nullopt,
                            net::Redirects::AnyOrigin, net::kMaxPageBodyBytes});
  if (!page) return fail(net::to_error(page.error()));
  jar.merge_from_response(*page);
  auto page_text = net::body_text(*page);
  if (!page_text) return fail(page_text.error());
  std::string csrf_token = scrape_csrf_token(*page_text);

  // Log in as the browser front end does.
  auto login = client->send({"POST", base_url + "/api/auth/login",
                             login_headers(base_url, jar.to_header_string()),
                             login_body(credentials->username, credentials->password)});
  if (!login) return fail(net::to_error(login.error()));
  jar.merge_from_response(*login);
  nlohmann::ordered_json answer;
  if (!json::nesting_within(login->body))
    return fail(Error::io(
        fmt::format("Failed to read JSON: nested deeper than {} levels", json::kMaxDepth)));
  try {
    answer = nlohmann::ordered_json::parse(login->body);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error::io(fmt::format("Failed to read JSON: {}", quoted_excerpt(e.what()))));
  }
  if (!login_succeeded(answer)) {
    std::string printed;
    try {
      printed = answer.dump(2);
    } catch (const nlohmann::json::exception&) {
      printed.clear();
    }
    return fail(Error::login(fmt::format("Login failed: {}", quoted_excerpt(printed))));
  }

  // The push channel delivers the initial snapshot.
  auto first =
      handshake(base_url, jar.to_header_string(), *timings.env, timings.handshake);
  if (!first) return fail(first.error());

  // Work on the configured account, refuse live accounts unless allowed, settle the route.
  auto selection = select_account(config.account, LoginContext{*client, base_url, csrf_token, jar},
                                  std::move(*first), timings);
  if (!selection) return fail(selection.error());

  log_always(*timings.env,
             fmt::format("[connect] Final cookie keys: {}", quoted_list(jar.names())));

  auto shared_jar = std::make_shared<SharedCookieJar>();
  shared_jar->jar = std::move(jar);
  auto current = std::make_shared<SharedAccount>();
  current->id = config.account.id ? config.account.id : selection->push.state.current_account_id();

  BrokerSession session;
  session.state = std::move(selection->push.state);
  session.handle = std::make_shared<DxTradeHandle>(DxTradeHandleFields{
      base_url, csrf_token, selection->push.tracking_id, std::move(selection->default_stock_route),
      client, shared_jar, current, config.account.allow_live, timings.env});
  session.streamer =
      std::make_unique<DxTradeStreamer>(std::move(selection->push.socket), *timings.env);
  return session;
}

DxTradeHandle::DxTradeHandle(DxTradeHandleFields fields) : f_(std::move(fields)) {
  if (!f_.cookies) f_.cookies = std::make_shared<SharedCookieJar>();
  if (!f_.current_account) f_.current_account = std::make_shared<SharedAccount>();
}

std::optional<std::string> DxTradeHandle::current_account() const {
  std::lock_guard lock(f_.current_account->mutex);
  return f_.current_account->id;
}

net::Headers DxTradeHandle::auth_headers() const {
  std::string cookie;
  {
    std::lock_guard lock(f_.cookies->mutex);
    cookie = f_.cookies->jar.to_header_string();
  }
  return json_call_headers(f_.base_url, f_.csrf_token, f_.tracking_id, cookie);
}

net::HttpResult DxTradeHandle::json_call(std::string_view method, std::string url,
                                         std::optional<std::string> body) const {
  return f_.http_client->send(
      {std::string(method), std::move(url), auth_headers(), std::move(body)});
}

Status DxTradeHandle::switch_account(std::string_view account_id) {
  {
    // The jar stays locked for the whole request so the answer's cookies are in before any
    // other request of the session reads it.
    std::lock_guard lock(f_.cookies->mutex);
    auto st = dxtrade::switch_account(*f_.http_client, f_.base_url, f_.csrf_token, account_id,
                                      f_.cookies->jar, SwitchRefusal::Fail, f_.env->diag);
    if (!st) return st;
  }
  std::lock_guard lock(f_.current_account->mutex);
  f_.current_account->id = std::string(account_id);
  return {};
}

}  // namespace larkdesk::dxtrade
