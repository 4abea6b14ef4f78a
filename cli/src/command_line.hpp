#pragma once
// The command grammar: the parsed command line, and the one table of commands and options
// that the parser, the help texts and any generator of completions or manual pages walk.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history.hpp"
#include "locate.hpp"
#include "report_json.hpp"
#include "version.hpp"

namespace CLI {
class App;
}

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

// A report carries its format: the table, or one JSON document with `--json`.
namespace command {
struct Status {
  ReportFormat format = ReportFormat::Table;
};
struct Positions {
  ReportFormat format = ReportFormat::Table;
};
struct Orders {
  ReportFormat format = ReportFormat::Table;
};
struct Accounts {
  ReportFormat format = ReportFormat::Table;
};
struct ProbeHistory {};
using OrderHistory = OrderHistoryArgs;
struct Lookup {
  std::vector<std::string> symbols;
  ReportFormat format = ReportFormat::Table;
};
namespace locate {
struct Destinations {
  ReportFormat format = ReportFormat::Table;
};
struct List {
  ReportFormat format = ReportFormat::Table;
};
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
/// Checks each step a command takes; runs before any connection.
struct Doctor {};
}  // namespace command

using Command =
    std::variant<command::Status, command::Positions, command::Orders, command::Accounts,
                 command::ProbeHistory, command::OrderHistory, command::Lookup, command::Locate,
                 command::Doctor>;

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> broker;
  Command command;
};

/// The format the command's output was asked in: Json for a report given `--json`, otherwise
/// Table (also for every command that has no such flag).
ReportFormat report_format(const Command& command);

/// The command line, or the exit status when the parser already answered: 0 after help or
/// version output (on `out`), 2 after a usage error or a help text shown for a missing
/// subcommand (on `err`).
struct ParsedArgs {
  std::optional<Cli> cli;
  int exit_status = 0;
};

// ---- the grammar -------------------------------------------------------------------------

/// Every command, option and help text of the program, built once. A generator of shell
/// completions or a manual page includes <CLI/CLI.hpp> and walks app(); parse() reads one
/// command line against the same table. Neither copyable nor movable: the table binds its
/// options to its own members.
class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  /// The program's command, its options and its subcommands.
  const CLI::App& app() const;

  /// Reads one command line (argv[0] is the program). Call once per CommandLine: the table
  /// keeps what it parsed.
  ParsedArgs parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

/// Answers `--version` alone at once; otherwise builds a CommandLine and parses argv with it.
ParsedArgs parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace larkdesk::cli
