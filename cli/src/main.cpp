// larkdesk-cli: wires the real broker adapters and the desktop secret store into the driver.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "driver.hpp"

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
    int error = errno;
    std::cerr << "Failed to write the output" << (error ? ": " : "")
              << (error ? std::strerror(error) : "") << '\n';
    if (status == 0) status = 1;
  }
  std::cerr.flush();
  std::fflush(nullptr);
  // Reader threads are detached and may still run: end the process without static destructors.
  std::_Exit(status);
}
