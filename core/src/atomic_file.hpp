#pragma once
// Replacing a file's contents so that a crash or a full disk never leaves it half-written
// (a file with several hard links aside: see below).

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace larkdesk {

/// Replaces the contents of `path` with `contents`: writes a temporary file in the same
/// directory, flushes it to disk, gives it the permission bits (and, when the process may, the
/// owner) of the file it replaces (a new file gets 0666 minus the process umask) and renames it
/// over `path`. When `path` is a
/// symbolic link the file it points to is replaced and the link stays. On failure the old file
/// is untouched, the temporary file is removed and the result is Error::io with the system's
/// text. A regular file with other hard links is the exception: it is truncated and written
/// over in place, so that every name for it gets the new contents (a failure part-way then
/// leaves it cut short). Not safe against another process writing the same file at the same
/// time.
Status replace_file_contents(const std::filesystem::path& path, std::string_view contents);

}  // namespace larkdesk
