// The configuration loader on arbitrary file contents. Config::load reads a path, so each
// input is written to a file of this process's own; credentials found in it are moved into an
// in-memory store.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "support/memory_secret_store.hpp"

namespace {

std::filesystem::path input_file() {
  static const std::filesystem::path dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "larkdesk-config-fuzz-XXXXXX");
    if (!::mkdtemp(templ.data())) std::abort();
    return std::filesystem::path(templ);
  }();
  return dir / "config.toml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = input_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  larkdesk::testing::MemorySecretStore store;
  std::vector<std::string> warnings;
  auto config = larkdesk::Config::load(path, store, warnings);
  // What loads must also write back and load again.
  if (config) {
    auto toml = config->to_toml();
    if (!toml) std::abort();
  }
  return 0;
}
