#include "standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace larkdesk::cli {

namespace {

/// Whether `fd` is closed; if so, /dev/null takes its number (the lowest free one, as the
/// descriptors below it are open by then).
bool reopen_if_closed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  int opened = ::open("/dev/null", O_RDWR);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
  return true;
}

}  // namespace

ClosedStandardStreams reopen_closed_standard_streams() {
  ClosedStandardStreams closed;
  closed.in = reopen_if_closed(STDIN_FILENO);
  closed.out = reopen_if_closed(STDOUT_FILENO);
  closed.err = reopen_if_closed(STDERR_FILENO);
  return closed;
}

}  // namespace larkdesk::cli
