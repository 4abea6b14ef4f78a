/*
 * Runs a TLS client handshake over the caller's socket and reports the protocol, any verification
 * error and the days until the certificate expires. The connection is set up first, then
 * SSL_connect alternates with poll until the handshake completes or the deadline passes. A
 * certificate that fails verification is still a result, while a failed handshake, a missing
 * certificate or an unreadable expiry date is an Error.
 */
#include "net/tls_check.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace larkdesk::net {

namespace {

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

/// The reason of OpenSSL's oldest queued error ("wrong version number"), or `fallback`.
std::string openssl_reason(const char* fallback) {
  // Takes the oldest entry, then empties the queue so that the rest cannot be mistaken for a later
  // call's error.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fallback;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  // IPv6 is recognised without brackets only: "::1" is an address, "[::1]" counts as a name.
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

/// Restores the descriptor's flags when the check is done; the caller keeps a blocking socket.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    // A failed F_GETFL gives -1; the flags are then neither changed here nor restored later.
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

}  // namespace

Result<TlsCheck> check_tls(int fd, std::string_view host_view, std::chrono::milliseconds timeout,
                           Clock& clock) {
  const std::string host(host_view);
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(Error::io("TLS: " + openssl_reason("cannot create a context")));
  // The system roots; OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR here.
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return fail(Error::io("TLS: " + openssl_reason("cannot create a connection")));

  // Verification runs during the handshake but does not abort it: its result is read after.
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // only DNS names.
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  }
  if (SSL_set_fd(ssl.get(), fd) != 1)
    return fail(Error::io("TLS: " + openssl_reason("cannot use the socket")));

  // Makes SSL_connect return instead of waiting, so the deadline holds; still in force at
  // SSL_shutdown, as the flags are restored on return.
  NonBlocking nonblocking(fd);
  const auto deadline = clock.now() + timeout;
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so stale entries would distort its
    // answer; errno is zeroed so that 0 below means a close without a system error.
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(ssl.get());
    if (r == 1) break;
    const int why = SSL_get_error(ssl.get(), r);
    short events = 0;
    if (why == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (why == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else if (why == SSL_ERROR_SYSCALL || why == SSL_ERROR_ZERO_RETURN) {
      // Saved first, because building the message may change errno.
      const int e = errno;
      return fail(Error::io(e != 0 ? std::string("TLS handshake failed: ") + std::strerror(e)
                                   : "the server closed the connection during the TLS handshake")
                      .because(ErrorCause::Closed));
    } else {
      return fail(Error::io("TLS handshake failed: " + openssl_reason("unknown error")));
    }
    // A poll that finds nothing within its slice tries the handshake again and looks anew.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(clock.blocking_slice(deadline));
    // Rounding up makes 0.4 ms left count as 1 ms, not as a timeout.
    if (left.count() <= 0)
      return fail(Error::io("the TLS handshake did not finish within " +
                            std::to_string(timeout.count()) + " ms")
                      .because(ErrorCause::TimedOut));
    // The wait is capped at 1 << 30 ms so that it fits poll's int.
    pollfd p{fd, events, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
  }

  TlsCheck check;
  check.protocol = SSL_get_version(ssl.get());
  // Borrowed from the connection: it must not be freed here.
  X509* cert = SSL_get0_peer_certificate(ssl.get());
  if (cert == nullptr) return fail(Error::io("the server sent no certificate"));
  const long verified = SSL_get_verify_result(ssl.get());
  if (verified != X509_V_OK) check.verify_error = X509_verify_cert_error_string(verified);
  int days = 0;
  int seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) != 1)
    return fail(Error::io("the certificate's expiry date cannot be read"));
  // Whole days, cut towards zero: 36 hours ahead gives 1, 36 hours past gives -1, and under a day
  // either way gives 0.
  check.days_left = days;
  // A polite end; the answer is not waited for.
  SSL_shutdown(ssl.get());
  return check;
}

}  // namespace larkdesk::net
