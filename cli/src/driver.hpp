#pragma once
// The command-line driver: parses the command line, loads the configuration, connects the
// chosen broker, runs one command and returns the exit status (0 success, 1 a failure with a
// message, 2 a command-line error). Results go to `out`, progress and errors to `err`.
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker.hpp"
#include "config.hpp"
#include "event_pump.hpp"
#include "history.hpp"
#include "locate.hpp"
#include "secret_store.hpp"
#include "version.hpp"

namespace larkdesk::cli {

inline constexpr const char* kProgramName = "larkdesk-cli";
/// What `--version` prints.
inline constexpr std::string_view kVersionAnswer = "larkdesk-cli " LARKDESK_VERSION "\n";
static_assert(kVersionAnswer.starts_with(std::string_view(kProgramName)) &&
              kVersionAnswer.ends_with('\n'));
/// The same without the newline, for the command-line parser's own version flag.
inline constexpr std::string_view kVersionLine =
    kVersionAnswer.substr(0, kVersionAnswer.size() - 1);
inline constexpr const char* kAbout = "Larkspan Trader CLI";

/// Whether the command line asks for the version alone ("--version" or "-V"), which is answered
/// before the command line is built.
inline bool asks_version_alone(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return false;
  std::string_view arg = argv[1];
  return arg == "--version" || arg == "-V";
}

// ---- the parsed command line -------------------------------------------------------------

namespace command {
struct Status {};
struct Positions {};
struct Orders {};
struct Accounts {};
struct ProbeHistory {};
using OrderHistory = OrderHistoryArgs;
struct Lookup {
  std::vector<std::string> symbols;
};
namespace locate {
struct Destinations {};
struct List {};
using Request = LocateRequestArgs;
struct Accept {
  std::string locate_id;
};
struct Decline {
  std::string locate_id;
};
}  // namespace locate
using LocateCommand = std::variant<locate::Destinations, locate::List, locate::Request,
                                   locate::Accept, locate::Decline>;
struct Locate {
  LocateCommand command;
};
}  // namespace command

using Command =
    std::variant<command::Status, command::Positions, command::Orders, command::Accounts,
                 command::ProbeHistory, command::OrderHistory, command::Lookup, command::Locate>;

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> broker;
  Command command;
};

/// The command line, or the exit status when the parser already answered: 0 after help or
/// version output (on `out`), 2 after a usage error or a help text shown for a missing
/// subcommand (on `err`).
struct ParsedArgs {
  std::optional<Cli> cli;
  int exit_status = 0;
};
ParsedArgs parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// ---- what the driver connects with ---------------------------------------------------------

using ConnectFn = std::function<Result<BrokerSession>(const Config&)>;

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
