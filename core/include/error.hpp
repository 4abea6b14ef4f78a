#pragma once
// The one error type of the core and both adapters, and the Result alias every fallible
// operation returns. Only the driver prints an error and picks the exit status.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace larkdesk {

/// Where a failure arose; declaration order is part of the contract.
enum class ErrorKind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

/// What happened, for the callers that act on it: a wait ran out, the peer closed the connection,
/// the peer turned it away, the peer speaks a version outside ours, or another session holds
/// what was asked for (a TWS client id in use). Other failures carry Other. Never part of the
/// rendering.
enum class ErrorCause { Other, TimedOut, Closed, Refused, Unsupported, InUse };

/// A failure with its payload. Renders (to_string) to exactly one line:
///   Config            "config error: {}"
///   Login             "login failed: {}"
///   Http              "HTTP error: {}"
///   WebSocket         "WebSocket error: {}"
///   Json              "JSON error: {}"
///   Io                "IO error: {}"
///   LiveAccountGuard  "live account guard: account {} is not a paper account (paperMoney={}).
///                      Set allow_live = true to trade on live accounts." (one line)
class Error {
 public:
  static Error config(std::string text) { return Error(ErrorKind::Config, std::move(text)); }
  static Error login(std::string text) { return Error(ErrorKind::Login, std::move(text)); }
  static Error http(std::string text) { return Error(ErrorKind::Http, std::move(text)); }
  static Error websocket(std::string text) { return Error(ErrorKind::WebSocket, std::move(text)); }
  static Error json(std::string text) { return Error(ErrorKind::Json, std::move(text)); }
  static Error io(std::string text) { return Error(ErrorKind::Io, std::move(text)); }
  /// An HTTP answer with an error status: Http with "HTTP {status} from {url}: {body}", the body
  /// replaced by the empty text when it is not valid UTF-8 and cut by quoted_excerpt.
  static Error http_status(long status, std::string_view url, std::string_view body);
  /// errno-style failure: the message is the system's own text for `err`.
  static Error io_errno(int err);
  static Error live_account_guard(std::string account_id, std::optional<bool> paper_money);

  /// The same error marked with what happened.
  Error because(ErrorCause cause) && {
    cause_ = cause;
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  ErrorCause cause() const { return cause_; }
  /// The payload text (for LiveAccountGuard: the account id), without the kind's prefix.
  const std::string& text() const { return text_; }
  const std::optional<bool>& paper_money() const { return paper_money_; }

  /// The one-line rendering with the kind's prefix.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::optional<bool> paper_money_;
  ErrorCause cause_ = ErrorCause::Other;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

/// Renders an optional flag in debug form: None, Some(true), Some(false).
std::string debug_bool(const std::optional<bool>& v);

}  // namespace larkdesk
