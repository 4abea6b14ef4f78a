#pragma once
// A loopback port that nobody listens on, for tests of refused connections. Header-only; for
// tests only.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace larkdesk::test {

/// A port on 127.0.0.1 the system just handed out and took back (bound, then closed), so a
/// connection to it is refused; 0 when no port could be had.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace larkdesk::test
