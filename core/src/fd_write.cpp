#include "fd_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace larkdesk {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would be retried for ever.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void write_stderr_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  (void)write_all(STDERR_FILENO, out);
}

}  // namespace larkdesk
