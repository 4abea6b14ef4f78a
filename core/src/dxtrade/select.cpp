#include "select.hpp"

#include <fmt/format.h>

#include <utility>

#include "dxtrade/frame.hpp"
#include "dxtrade/requests.hpp"
#include "live_account_guard.hpp"
#include "window.hpp"

namespace larkdesk::dxtrade {
namespace {

std::optional<std::string> stock_route_of(const AppState& state,
                                          const std::optional<std::string>& account_id) {
  if (!account_id) return std::nullopt;
  auto acc = state.default_routes.find(*account_id);
  if (acc == state.default_routes.end()) return std::nullopt;
  auto route = acc->second.find("STOCK");
  if (route == acc->second.end()) return std::nullopt;
  return route->second;
}

// Applies what the push channel delivers until `length` has passed, a close frame arrives or
// a read fails.
void drain(net::WebSocket& socket, AppState& state, std::chrono::milliseconds length,
           const Env& env) {
  set_read_timeout(socket, kDrainReadTimeout);
  CollectionWindow window(socket, env.clock, env.clock.now() + length);
  while (auto message = window.next()) {
    if (!*message) break;
    if ((*message)->kind == net::WsMessageKind::Close) break;
    if ((*message)->kind != net::WsMessageKind::Text) continue;
    AtmosphereFrame frame = receive_frame(std::move((*message)->payload), env.clock, env.diag);
    for (DxTradeMessage& m : frame.messages) apply_message(state, std::move(m), env.diag);
  }
  set_read_timeout(socket, kHandshakeReadTimeout);
}

void print_short_locate(Diagnostics& diag, std::string_view label, const AppState& s) {
  diag.line(fmt::format("[connect] {} short locate: {} destinations, {} requests", label,
                                s.short_locate_destinations.size(),
                                s.short_locate_requests.size()));
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

Result<Selection> select_account(const AccountConfig& account, const LoginContext& login,
                                 HandshakeResult first, const ConnectTimings& timings) {
  Selection out{std::move(first), std::nullopt};
  HandshakeResult& push = out.push;
  const Env& env = *timings.env;

  // The configured account, else the one the platform is on.
  std::optional<std::string> target = account.id ? account.id : push.state.current_account_id();

  if (target) {
    std::optional<std::string> current = push.state.current_account_id();
    bool needs_new_ws = !current || *current != *target;
    env.diag.line(
        fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}", *target,
                    debug_optional_text(current), needs_new_ws));
    print_short_locate(env.diag, "Pre-drain", push.state);

    // The platform works on one account at a time and must be told which.
    auto switched =
        switch_account(login.client, login.base_url, login.csrf_token, *target, login.jar,
                       SwitchRefusal::Warn, env.diag);
    if (!switched) return fail(switched.error());

    // Let the platform push what the switch changed, then take it in.
    env.clock.sleep(timings.selection_pause);
    if (push.socket) drain(*push.socket, push.state, timings.drain, env);
    print_short_locate(env.diag, "Post-drain", push.state);

    if (needs_new_ws) {
      // The first channel's snapshot belongs to the old account: reopen it, keeping the
      // short-locate data that only the first channel delivered.
      auto destinations = push.state.short_locate_destinations;
      auto requests = push.state.short_locate_requests;
      env.diag.line(fmt::format("[connect] Saved {} destinations and {} locates before new WS",
                                    destinations.size(), requests.size()));
      if (push.socket) (void)push.socket->close();
      push.socket.reset();
      auto second =
          handshake(login.base_url, login.jar.to_header_string(), env, timings.handshake);
      if (!second) return fail(second.error());
      push = std::move(*second);
      env.diag.line(fmt::format("[connect] New WS handshake: {} destinations, {} requests",
                                    push.state.short_locate_destinations.size(),
                                    push.state.short_locate_requests.size()));
      if (!destinations.empty() && push.state.short_locate_destinations.empty())
        push.state.short_locate_destinations = std::move(destinations);
      if (!requests.empty() && push.state.short_locate_requests.empty())
        push.state.short_locate_requests = std::move(requests);
    }
    print_short_locate(env.diag, "Final", push.state);
  }

  // Live accounts only when the configuration allows them; judged on the account we ended on.
  if (auto guard = check_live_account(push.state.account, account.allow_live); !guard)
    return fail(guard.error());

  // Stock orders need a default route; save one unless the user already has one.
  std::optional<std::string> route = stock_route_of(push.state, push.state.current_account_id());
  if (target && !push.state.has_user_route()) {
    std::string value = stock_route_of(push.state, target).value_or("SMART");
    std::string key = stock_route_key(*target);
    bool sent = push.socket && push.socket->send_text(settings_frame(key, value)).has_value();
    if (sent) {
      env.clock.sleep(timings.settings_wait);
    } else {
      net::HttpRequest request{"PUT", std::string(login.base_url) + "/api/users/settings",
                               settings_headers(login.csrf_token, login.jar.to_header_string()),
                               settings_body(key, value)};
      auto answer = login.client.send(request);
      if (!answer)
        env.diag.line(
            fmt::format("[connect] WARNING: Could not set default stock route via REST: {}",
                        answer.error().description));
    }
    if (!route) route = value;
  }
  out.default_stock_route = std::move(route);
  return out;
}

}  // namespace larkdesk::dxtrade
