#pragma once
// A look at a server's TLS certificate without sending a request: the handshake, whether the
// chain and the host name verify, and how long the certificate stays valid. For diagnostics;
// the sessions verify with their own clients (http_client, websocket) and refuse what fails.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "error.hpp"

namespace larkdesk::net {

struct TlsCheck {
  /// The negotiated protocol ("TLSv1.3").
  std::string protocol;
  /// Why the chain or the host name did not verify (OpenSSL's text, "certificate has expired");
  /// absent when both verified.
  std::optional<std::string> verify_error;
  /// Whole days until the certificate's notAfter (negative once it has passed).
  long days_left = 0;
};

/// Runs a TLS handshake on the connected socket `fd` (which the caller owns and closes) for
/// `host` (a name, sent as SNI, or an IP literal) and reports the peer's certificate. The chain
/// is checked against the system roots (or the file named by SSL_CERT_FILE), the host name (or
/// address) against the certificate. A failed verification is not a failure of this call: it
/// is reported in verify_error, so that the rest can still be shown. Fails with Error::io when
/// the handshake fails or does not finish within `timeout` (cause TimedOut), or when the peer
/// sends no certificate. Sends nothing after the handshake but a close_notify.
Result<TlsCheck> check_tls(int fd, std::string_view host, std::chrono::milliseconds timeout,
                           Clock& clock);

}  // namespace larkdesk::net
