// larkdesk-cli: wires the real broker adapters and the desktop secret store into the driver.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>

#include "driver.hpp"
#include "fd_write.hpp"
#include "standard_streams.hpp"

#ifdef LARKDESK_HAVE_SECRET
#include "secret/secret_service.hpp"
#endif
#ifdef LARKDESK_HAVE_DXTRADE
#include "dxtrade/dxtrade.hpp"
#endif
#ifdef LARKDESK_HAVE_IBKR
#include "ibkr/ibkr.hpp"
#endif

namespace {

#ifndef LARKDESK_HAVE_SECRET
/// Stands in for the secret store when this build has no Secret Service client.
class UnavailableSecretStore : public larkdesk::SecretStore {
 public:
  larkdesk::SecretResult<std::string> read(std::string_view) override { return unavailable(); }
  larkdesk::SecretResult<void> write(std::string_view, std::string_view) override {
    return unavailable();
  }

 private:
  static tl::unexpected<larkdesk::SecretError> unavailable() {
    return tl::unexpected(larkdesk::SecretError{larkdesk::SecretErrorKind::NoStorageAccess,
                                                "secret store support is not built"});
  }
};
#endif

constexpr std::string_view kStandardOutputClosed = "standard output is closed";

/// Says on standard error that the output could not be written whole: `reason`, or the text of
/// errno `error` (0 when unknown). The line is put together on the stack: the version's early
/// answer uses it too.
void report_unwritten_output(int error, std::string_view reason = {}) {
  char line[256];
  size_t n = 0;
  auto add = [&](std::string_view part) { n += part.copy(line + n, sizeof line - 1 - n); };
  add("Failed to write the output");
  if (!reason.empty()) {
    add(": ");
    add(reason);
  } else if (error != 0) {
    add(": ");
    add(std::strerror(error));
  }
  line[n++] = '\n';
  (void)larkdesk::write_all(STDERR_FILENO, std::string_view(line, n));
}

#ifdef __GLIBC__
// `--version` alone is answered before the libraries' initialisers and the program's static
// objects (the standard streams among them) run: about 30 of the 150 page faults of such a run.
// glibc calls the functions of an executable's preinit array before those, with the command line
// (a sanitizer's runtime puts its own set-up there first). What runs here must need no
// initialiser: system calls and plain memory only; no environment (`environ` is not set yet),
// no stdio, no streams, no heap. Output that cannot be written fails the run, as below.
// Elsewhere the driver answers the same.
void answer_version_alone(int argc, char** argv, char**) {
  if (!larkdesk::cli::asks_version_alone(argc, argv)) return;
  if (larkdesk::cli::reopen_closed_standard_streams().out) {
    report_unwritten_output(0, kStandardOutputClosed);
    std::_Exit(1);
  }
  int error = larkdesk::write_all(STDOUT_FILENO, larkdesk::cli::kVersionAnswer);
  if (error == 0) std::_Exit(0);
  report_unwritten_output(error);
  std::_Exit(1);
}
__attribute__((section(".preinit_array"),
               used)) void (*answer_version_first)(int, char**, char**) = answer_version_alone;
#endif

larkdesk::SecretStore& secret_store() {
#ifdef LARKDESK_HAVE_SECRET
  static std::unique_ptr<larkdesk::SecretStore> store = larkdesk::make_secret_service_store();
  return *store;
#else
  static UnavailableSecretStore store;
  return store;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a socket or a file: a closed standard output would otherwise hand its
  // number to one, and the report would be written into it. With no standard output nothing is
  // sent at all; a closed standard error loses the progress lines only.
  if (larkdesk::cli::reopen_closed_standard_streams().out) {
    report_unwritten_output(0, kStandardOutputClosed);
    std::_Exit(1);
  }
  larkdesk::cli::Connectors connectors;
  // The countdown of the waits goes to a terminal only; redirected, standard error is unchanged.
  if (::isatty(STDERR_FILENO) == 1) connectors.timings.wait_line_fd = STDERR_FILENO;
  connectors.secret_store = secret_store;
  connectors.dxtrade =
      [](const larkdesk::Config& config) -> larkdesk::Result<larkdesk::BrokerSession> {
#ifdef LARKDESK_HAVE_DXTRADE
    return larkdesk::dxtrade::connect(config, secret_store());
#else
    (void)config;
    return larkdesk::fail(larkdesk::Error::config("DXtrade support is not built"));
#endif
  };
  connectors.ibkr =
      [](const larkdesk::Config& config) -> larkdesk::Result<larkdesk::BrokerSession> {
#ifdef LARKDESK_HAVE_IBKR
    return larkdesk::ibkr::connect(config);
#else
    (void)config;
    return larkdesk::fail(larkdesk::Error::config("Interactive Brokers support is not built"));
#endif
  };

  int status = larkdesk::cli::run(argc, argv, connectors, std::cout, std::cerr);

  // Output that could not be written whole (a full disk, a closed pipe) fails the run: a report
  // or an export cut short is never a success.
  errno = 0;
  std::cout.flush();
  bool written = static_cast<bool>(std::cout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) written = false;
  if (!written) {
    report_unwritten_output(errno);
    if (status == 0) status = 1;
  }
  std::cerr.flush();
  std::fflush(nullptr);
  // Reader threads are detached and may still run: end the process without static destructors.
  std::_Exit(status);
}
