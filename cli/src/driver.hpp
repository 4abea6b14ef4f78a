#pragma once
// The command-line driver: parses the command line, loads the configuration, connects the
// chosen broker, runs one command and returns the exit status (0 success, 1 a failure with a
// message, 2 a command-line error). Results go to `out`, progress and errors to `err`.
// Main thread only.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "broker.hpp"
#include "command_line.hpp"
#include "config.hpp"
#include "event_pump.hpp"
#include "secret_store.hpp"

namespace larkdesk::cli {

// ---- what the driver connects with ---------------------------------------------------------

using ConnectFn = std::function<Result<BrokerSession>(const Config&, const Env&)>;

struct Connectors {
  ConnectFn dxtrade;  ///< unset: "DXtrade support is not built"
  ConnectFn ibkr;     ///< unset: "Interactive Brokers support is not built"
  /// The store Config::load moves file credentials into (called once, after parsing).
  std::function<SecretStore&()> secret_store;
  Timings timings;
};

/// Runs a parsed command line through the start-up sequence and the command.
int run_cli(const Cli& cli, const Connectors& connectors, std::ostream& out, std::ostream& err);

/// Runs one command against a connected session.
int run_command(const Command& command, BrokerSession& session, const Timings& timings,
                std::ostream& out, std::ostream& err);

/// parse_args, then run_cli: the whole program.
int run(int argc, char** argv, const Connectors& connectors, std::ostream& out, std::ostream& err);

}  // namespace larkdesk::cli
