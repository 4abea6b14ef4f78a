#pragma once
// The configuration file's TOML schema: the bounded read of the file and its decoding into a
// Config with the defaults filled in. (Config::to_toml, its written form, is defined beside it.)

#include <filesystem>

#include "config.hpp"
#include "config_credentials.hpp"
#include "error.hpp"

namespace larkdesk {

/// What a configuration file holds: the settings, and the credentials it writes in plain text.
struct ConfigFile {
  Config config;
  FileCredentials credentials;
};

/// Reads and decodes the file at `path`. Only a regular file of at most 1 MiB of UTF-8 text is
/// read; every failure is an Error::config: "Failed to read {path}: {why}" ("not a regular
/// file", "the file is larger than 1024 KiB", "stream did not contain valid UTF-8", the system's
/// text) or "Failed to parse {path}: {why}" (the TOML reader's or the schema's text, with the
/// line and column). Every copy of the text and of the credentials other than the result's is
/// wiped before it is released. The base URL is returned as written, unchecked.
Result<ConfigFile> read_config_file(const std::filesystem::path& path);

}  // namespace larkdesk
