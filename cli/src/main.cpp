// larkdesk-cli: wires the real broker adapters and the desktop secret store into the driver.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "driver.hpp"
#include "dxtrade/dxtrade.hpp"
#include "fd_write.hpp"
#include "ibkr/ibkr.hpp"
#include "secret/secret_service.hpp"
#include "standard_streams.hpp"

namespace {

constexpr std::string_view kStandardOutputClosed = "standard output is closed";

/// Says on standard error that the output could not be written whole: `reason`, or the text of
/// errno `error` (0 when unknown).
void report_unwritten_output(int error, std::string_view reason = {}) {
  std::string line = "Failed to write the output";
  if (reason.empty() && error != 0) reason = std::strerror(error);
  if (!reason.empty()) line.append(": ").append(reason);
  larkdesk::write_stderr_line(line);
}

larkdesk::SecretStore& secret_store() {
  static std::unique_ptr<larkdesk::SecretStore> store = larkdesk::make_secret_service_store();
  return *store;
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
  connectors.dxtrade = [](const larkdesk::Config& config,
                          const larkdesk::Env& env) -> larkdesk::Result<larkdesk::BrokerSession> {
    larkdesk::dxtrade::ConnectTimings timings;
    timings.env = &env;
    return larkdesk::dxtrade::connect(config, secret_store(), timings);
  };
  connectors.ibkr = [](const larkdesk::Config& config,
                       const larkdesk::Env& env) -> larkdesk::Result<larkdesk::BrokerSession> {
    larkdesk::ibkr::ConnectOptions options;
    options.env = &env;
    return larkdesk::ibkr::connect(config, options);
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
