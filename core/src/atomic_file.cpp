#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "fd_write.hpp"

namespace larkdesk {

namespace fs = std::filesystem;

namespace {

/// Opens a new, uniquely named file next to `target`; returns its descriptor or -1 (errno set).
int create_temporary(const fs::path& target, fs::path& temp_path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = target;
    temp_path.replace_filename(fmt::format(".{}.tmp-{}-{}", target.filename().string(), ::getpid(),
                                           counter.fetch_add(1)));
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

/// Flushes the directory entry of a rename; failures only cost durability, not consistency.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

/// Writes `contents` over the file itself, which keeps every name it has.
Status write_over(const fs::path& target, std::string_view contents) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  int err = write_all(fd, contents);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(Error::io_errno(err));
  return {};
}

}  // namespace

Status replace_file_contents(const fs::path& path, std::string_view contents) {
  // Write through a symbolic link: the file it names is the one to replace.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }

  // The replacement keeps the permission bits (and, where allowed, the owner) of the file it
  // replaces, as writing in place would.
  std::optional<mode_t> old_mode;
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) old_mode = st.st_mode & 07777;
  // A file with other hard links is written over in place: a rename would give this name a new
  // file and leave the old text under the other names.
  if (existed && S_ISREG(st.st_mode) && st.st_nlink > 1) return write_over(target, contents);

  fs::path temp_path;
  int fd = create_temporary(target, temp_path);
  if (fd < 0) return fail(Error::io_errno(errno));

  int err = write_all(fd, contents);
  if (err == 0 && existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    (void)!::fchown(fd, st.st_uid, st.st_gid);  // only possible with privilege; best effort
  if (err == 0 && old_mode && ::fchmod(fd, *old_mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp_path.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp_path.c_str());
    return fail(Error::io_errno(err));
  }
  sync_directory(target.parent_path());
  return {};
}

}  // namespace larkdesk
