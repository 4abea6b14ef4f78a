// The short-locate requests of DxTradeHandle and their diagnostics.

#include <fmt/format.h>

#include "answer_json.hpp"
#include "debug.hpp"
#include "dxtrade/dxtrade.hpp"
#include "dxtrade/requests.hpp"
#include "quoted_text.hpp"

namespace larkdesk::dxtrade {
namespace {

// The reason of a rejection inside a success answer: "status" is "FAILED" or "ERROR".
std::optional<std::string> rejection_reason(std::string_view body) {
  // Absent means no rejection was found, which short_locate_call takes as success: a body that is
  // not a JSON object, has no string "status" or has any other status, as in {"status":"OK"}, ends
  // that way.
  auto j = answer_json(body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto status = j.find("status");
  if (status == j.end() || !status->is_string()) return std::nullopt;
  const auto& s = status->get_ref<const std::string&>();
  if (s != "FAILED" && s != "ERROR") return std::nullopt;
  // The status alone decides that this is a rejection; a missing or non-string "message" only
  // changes the reason to "unknown error".
  auto message = j.find("message");
  if (message != j.end() && message->is_string())
    return quoted_excerpt(message->get_ref<const std::string&>());
  return std::string("unknown error");
}

}  // namespace

// Logs the cookie names without their values: a rendered "a=1; b=2" gives ["a", "b"] (len=8), the
// length being that of the whole rendered header. The caller must hold the jar's mutex, as nothing
// is locked here.
void DxTradeHandle::log_cookie_keys(const Env& env, const CookieJar& locked_jar) {
  std::string rendered = locked_jar.to_header_string();
  std::string list = "[";
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = rendered.find("; ", start);
    std::string_view piece = std::string_view(rendered).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!first) list += ", ";
    first = false;
    list += '"';
    // Cuts at the first "=", so a value containing "=" stays out of the log too; a piece without
    // one is logged whole.
    list += piece.substr(0, piece.find('='));
    list += '"';
    if (end == std::string::npos) break;
    start = end + 2;
  }
  list += "]";
  log_always(env, fmt::format("[sls] Cookie keys: {} (len={})", list, rendered.size()));
}

// Gives the body of a failed answer for parse_sls_error to read, and empty text when no response
// arrived or its body could not be read. Cookies are merged from an error answer as well, just as
// short_locate_call does on success.
std::string DxTradeHandle::extract_error_body(const Env& env, net::HttpFailure failure,
                                              SharedCookieJar& jar) {
  if (!failure.response) {
    log_always(env,
               fmt::format("[sls] Non-HTTP error (connection/timeout): {}", failure.description));
    return {};
  }
  {
    std::lock_guard lock(jar.mutex);
    jar.jar.merge_from_response(*failure.response);
  }
  auto text = net::body_text(*failure.response);
  std::string body = text ? std::move(*text) : std::string();
  log_always(env, fmt::format("[sls] HTTP {} response body: {}", failure.response->status,
                              first_chars(body, 500)));
  return body;
}

// Tries "message" first, then "error", passing over empty and non-string values:
// {"message":"","error":"No shares"} is reported with the text of "error". Absent leaves the
// caller to fall back on its own description.
std::optional<std::string> DxTradeHandle::parse_sls_error(std::string_view body) {
  auto j = answer_json(body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  for (const char* key : {"message", "error"}) {
    auto m = j.find(key);
    if (m != j.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
      return fmt::format("REJECTED: {}", quoted_excerpt(m->get_ref<const std::string&>()));
  }
  return std::nullopt;
}

// Sends one locate request and turns its outcome into a Status. `word` names the action in logs
// and errors, and the value "issue" also switches on two extra log lines.
Status DxTradeHandle::short_locate_call(std::string_view word, std::string url) {
  log_always(*f_.env, fmt::format("[sls] POST {} ({})", url, word));
  {
    // The lock ends with this block, so it is not held while the request is under way.
    std::lock_guard lock(f_.cookies->mutex);
    log_cookie_keys(*f_.env, f_.cookies->jar);
  }
  auto answer = json_call("POST", url, std::string());
  if (answer) {
    {
      std::lock_guard lock(f_.cookies->mutex);
      f_.cookies->jar.merge_from_response(*answer);
    }
    if (word == "issue") {
      size_t count = answer->header_values("set-cookie").size();
      if (count > 0)
        log_always(*f_.env,
                   fmt::format("[sls] issue Set-Cookie received: {} cookies updated", count));
    }
    auto text = net::body_text(*answer);
    std::string body = text ? std::move(*text) : std::string();
    log_always(*f_.env, fmt::format("[sls] {} response ({}): {}", word, answer->status,
                                    first_chars(body, 500)));
    // An HTTP success can still carry a refusal in its body, so the status code alone does not
    // settle the outcome.
    if (auto reason = rejection_reason(body)) {
      if (word == "issue")
        log_always(*f_.env, fmt::format("[sls] issue REJECTED by server: {}", *reason));
      return fail(Error::http(fmt::format("Short locate {} rejected: {}", word, *reason)));
    }
    return {};
  }
  // Copied first, because the error is moved into extract_error_body on the next line and the
  // description is still needed afterwards.
  std::string description = answer.error().description;
  std::string body = extract_error_body(*f_.env, std::move(answer.error()), *f_.cookies);
  log_always(*f_.env,
             fmt::format("[sls] {} FAILED: {} body={}", word, description, first_chars(body, 500)));
  // The server's own words take precedence over the transport's description.
  if (auto rejected = parse_sls_error(body)) return fail(Error::http(*rejected));
  return fail(Error::http(fmt::format("Short locate {} failed: {}", word, description)));
}

Status DxTradeHandle::request_short_locate(std::string_view symbol, std::int64_t quantity,
                                           std::string_view /*destination: not sent*/) {
  // Without a current account the request is still sent, with an empty account passed to the URL
  // builder.
  std::string account = current_account().value_or("");
  return short_locate_call("issue", short_locate_issue_url(f_.base_url, account, symbol, quantity));
}

Status DxTradeHandle::accept_short_locate(std::string_view locate_id) {
  std::string account = current_account().value_or("");
  return short_locate_call("accept", short_locate_accept_url(f_.base_url, account, locate_id));
}

Status DxTradeHandle::decline_short_locate(std::string_view locate_id) {
  std::string account = current_account().value_or("");
  return short_locate_call("decline", short_locate_decline_url(f_.base_url, account, locate_id));
}

}  // namespace larkdesk::dxtrade
