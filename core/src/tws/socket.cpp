/*
 * Opens a TCP connection to a gateway and moves bytes over it, with waits bounded by a Clock.
 * connect_socket hands back a bare descriptor, which write_all and read_some then take; none of
 * them keeps state between calls. The clock may cut a wait into slices, so each loop goes back to
 * waiting until the clock itself says the deadline has come. Failures come back as an Error, with
 * a cause where the caller may want to tell a timeout, a refusal or a close apart.
 */
#include "tws/socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <string>

namespace larkdesk::tws {

namespace {

namespace asio = boost::asio;
// How long one poll may block: for ever without a deadline, else the clock's slice in whole
// milliseconds (rounded up, so a poll never ends before the deadline it was given).
int poll_ms(std::optional<Clock::TimePoint> deadline, Clock& clock) {
  if (!deadline) return -1;
  // Rounding up matters near the end: 0.4 ms left becomes a 1 ms poll, where 0 would make the
  // caller's loop spin.
  auto slice = std::chrono::ceil<std::chrono::milliseconds>(clock.blocking_slice(*deadline));
  // The cap of one hour keeps the count within int. A longer wait just polls again, since past()
  // is still false.
  return static_cast<int>(std::clamp<long long>(slice.count(), 0, 1000 * 60 * 60));
}

// Whether a poll that found nothing has reached its deadline, or only the end of its slice.
bool past(std::optional<Clock::TimePoint> deadline, Clock& clock) {
  return deadline && clock.now() >= *deadline;
}

}  // namespace

Result<int> connect_socket(const GatewayAddress& address, std::chrono::milliseconds limit,
                           Clock& clock) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  // would_block stands for "no outcome yet"; either handler replaces it, which ends the loop
  // below.
  boost::system::error_code result = asio::error::would_block;
  resolver.async_resolve(
      address.host, std::to_string(address.port),
      [&](const boost::system::error_code& ec, asio::ip::tcp::resolver::results_type endpoints) {
        if (ec) {
          result = ec;
          return;
        }
        asio::async_connect(
            socket, endpoints,
            [&](const boost::system::error_code& ec2, const auto&) { result = ec2; });
      });
  const Clock::TimePoint deadline = clock.now() + limit;
  while (result == asio::error::would_block) {
    const Clock::Duration left = clock.blocking_slice(deadline);
    if (left <= Clock::Duration::zero()) break;
    io.run_one_for(left);
  }
  if (result == asio::error::would_block) {
    // The pending handlers refer to locals of this function, so they must finish before it
    // returns. Cancelling and closing makes them complete with an error, and run() drains them;
    // restart() is needed first in case the context has stopped.
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return fail(Error::io("No connection to " + address.host + ":" + std::to_string(address.port) +
                          " within " + std::to_string(limit.count()) + " ms")
                    .because(ErrorCause::TimedOut));
  }
  // A gateway that turns the connection away may reset it before the connect completes.
  if (result == asio::error::connection_reset)
    return fail(Error::io("connection reset: " + result.message()).because(ErrorCause::Closed));
  if (result == asio::error::connection_refused)
    return fail(Error::io(result.message()).because(ErrorCause::Refused));
  if (result) return fail(Error::io(result.message()));
  boost::system::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  // release() keeps the local socket's destructor from closing the descriptor; from here on the
  // caller owns it.
  int fd = socket.release(ec);
  if (ec) return fail(Error::io(ec.message()));
  return fd;
}

// Sends first and polls only when the kernel buffer is full, so the deadline counts only while
// blocked. After a failure some of the bytes may already have gone out, and how many is not
// reported.
Status write_all(int fd, std::string_view bytes, Clock::TimePoint deadline, Clock& clock) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, poll_ms(deadline, clock));
      if (ready > 0 || (ready < 0 && errno == EINTR) || (ready == 0 && !past(deadline, clock)))
        continue;
      return fail(Error::io("timed out").because(ErrorCause::TimedOut));
    }
    if (n == 0) return fail(Error::io("connection closed").because(ErrorCause::Closed));
    return fail(Error::io(std::strerror(errno)));
  }
  return {};
}

// An empty optional means the deadline passed, 0 that the peer closed its side, and a larger count
// the bytes now in `buf`. `size` must not be 0, or recv's 0 would look like a close.
Result<std::optional<std::size_t>> read_some(int fd, char* buf, std::size_t size,
                                             std::optional<Clock::TimePoint> deadline,
                                             Clock& clock) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, poll_ms(deadline, clock));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(Error::io(std::strerror(errno)));
    if (ready == 0 && !past(deadline, clock)) continue;
    if (ready == 0) return std::optional<std::size_t>();
    ssize_t n = ::recv(fd, buf, size, 0);
    // Readiness is only a hint: the data may be gone by the time of the recv, so wait again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return fail(Error::io(std::strerror(errno)));
    return std::optional<std::size_t>(static_cast<std::size_t>(n));
  }
}

}  // namespace larkdesk::tws
