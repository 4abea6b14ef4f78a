/*
 * Builds the errors that need more than a kind and a text, and renders errors for display. The
 * stored text stays bare; to_string puts the prefix for the kind in front of it.
 */
#include "error.hpp"

#include <system_error>

#include <fmt/format.h>

#include "utf8.hpp"

namespace larkdesk {

Error Error::io_errno(int err) { return io(std::generic_category().message(err)); }

Error Error::http_status(long status, std::string_view url, std::string_view body) {
  // A body that is not valid UTF-8 is left out whole, so the message ends after "HTTP 502 from
  // <url>: ".
  bool text = body.empty() || is_valid_utf8(body);
  return http(fmt::format("HTTP {} from {}: {}", status, url, text ? body : std::string_view()));
}

// The text slot holds just the account id; to_string builds the sentence around it.
Error Error::live_account_guard(std::string account_id, std::optional<bool> paper_money) {
  Error e(ErrorKind::LiveAccountGuard, std::move(account_id));
  e.paper_money_ = paper_money;
  return e;
}

// Keeps an unknown flag ("None") distinct from a known false.
std::string debug_bool(const std::optional<bool>& v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

std::string Error::to_string() const {
  switch (kind_) {
    case ErrorKind::Config: return "config error: " + text_;
    case ErrorKind::Login: return "login failed: " + text_;
    case ErrorKind::Http: return "HTTP error: " + text_;
    case ErrorKind::WebSocket: return "WebSocket error: " + text_;
    case ErrorKind::Json: return "JSON error: " + text_;
    case ErrorKind::Io: return "IO error: " + text_;
    case ErrorKind::LiveAccountGuard:
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). "
          "Set allow_live = true to trade on live accounts.",
          text_, debug_bool(paper_money_));
  }
  return text_;
}

}  // namespace larkdesk
