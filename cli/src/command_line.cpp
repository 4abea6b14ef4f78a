/*
 * Turns argv into a Cli holding one typed command, or into a bare exit status when a help text,
 * the version or an error was the answer. The Table constructor declares the grammar and binds
 * options to members of the same Table, which CLI11 fills during CommandLine::parse. That method
 * answers help, version and parse errors itself, then resolves the `help` subcommands, and only
 * after that lets selected() copy the bound values into the result. Values and selections stay in
 * the table, so one table serves one parse.
 */
#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <exception>
#include <utility>

namespace larkdesk::cli {

namespace {

/// A signed 64-bit decimal integer, optionally with a leading '+'.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars accepts a leading '-' but no '+', so the plus is stripped first. Without the
  // second test, "+-5" would then be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit: "12x" gives 12 with ptr on the 'x',
  // which the comparison with the end refuses. A number too large for 64 bits is refused through
  // ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The names from the program down to `app` ("larkdesk-cli locate request").
std::string command_path(const CLI::App* app) {
  std::string path;
  // Each parent's name goes in front of what is there: "request", "locate request", then
  // "larkdesk-cli locate request".
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent())
    path = path.empty() ? a->get_name() : a->get_name() + " " + path;
  return path;
}

/// The deepest subcommand the parser selected, starting at `app`.
const CLI::App* deepest_selected(const CLI::App* app) {
  for (;;) {
    // Without a filter, get_subcommands() returns the subcommands the parse selected, not the
    // declared ones. Before a parse, the loop therefore ends at once with `app` itself.
    auto selected = app->get_subcommands();
    if (selected.empty()) return app;
    app = selected.front();
  }
}

/// Help text of `app` alone (not of the subcommands it selected).
std::string help_of(const CLI::App* app) {
  // Calls the formatter directly because App::help() hands over to a selected subcommand: after
  // `larkdesk-cli help` it would print the help of `help`, not the program's.
  return app->get_formatter()->make_help(app, command_path(app), CLI::AppFormatMode::Normal);
}

std::string usage_of(const CLI::App* app) {
  // make_usage() belongs to CLI::Formatter, not to the base class get_formatter() returns. A
  // formatter of another kind gets a bare usage line with the command path.
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
  if (!formatter) return std::string("Usage: ") + command_path(app) + "\n";
  return formatter->make_usage(app, command_path(app));
}

}  // namespace

/// The CLI11 app with the values and options it binds to.
struct CommandLine::Table {
  // The options refer to the members below by address, so a Table must stay where it was
  // constructed; CommandLine holds it through a unique_ptr.
  CLI::App app{kAbout, kProgramName};

  // An empty string cannot tell an omitted option from one given an empty value, so the option
  // pointers are kept as well and selected() asks their count().
  std::string config, broker;
  CLI::Option* config_opt = nullptr;
  CLI::Option* broker_opt = nullptr;

  CLI::App* status = nullptr;
  CLI::App* positions = nullptr;
  CLI::App* orders = nullptr;
  CLI::App* accounts = nullptr;
  CLI::App* probe = nullptr;

  CLI::App* history = nullptr;
  command::OrderHistory history_args;
  std::string h_account, h_from, h_to;
  CLI::Option* h_account_opt = nullptr;
  CLI::Option* h_from_opt = nullptr;
  CLI::Option* h_to_opt = nullptr;

  CLI::App* lookup = nullptr;
  command::Lookup lookup_args;

  CLI::App* locate = nullptr;
  CLI::App* destinations = nullptr;
  /// `--json` of whichever report was selected.
  bool json = false;
  CLI::App* list = nullptr;
  CLI::App* request = nullptr;
  command::locate::Request request_args;
  // The quantity stays text so that parse_i64 alone decides what counts as a number, both in the
  // option's check and in selected().
  std::string quantity_text, destination;
  CLI::Option* destination_opt = nullptr;
  CLI::App* accept = nullptr;
  CLI::App* decline = nullptr;
  std::string accept_id, decline_id;

  CLI::App* doctor = nullptr;

  /// The `help` subcommand: "help [COMMAND]..." prints the help of the named (sub)command.
  struct HelpCommand {
    // The `help` subcommand itself, not the command to describe: parse() finds that one from this
    // app's parent and `path`.
    CLI::App* app = nullptr;
    std::vector<std::string> path;
  };
  HelpCommand locate_help;
  HelpCommand top_help;

  Table();
  static void add_help_subcommand(CLI::App& parent, HelpCommand& h);
  /// The command the parsed table selected, or the exit status after a help text.
  ParsedArgs selected(std::ostream& err) const;
};

CommandLine::Table::Table() {
  app.set_version_flag("-V,--version", std::string(kVersionLine), "Print version");
  app.require_subcommand(1);
  // Options of the program are accepted only before the subcommand.
  app.fallthrough(false);

  config_opt = app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
  broker_opt = app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
                   ->type_name("BROKER");

  status = app.add_subcommand("status", "Connect and show account status");
  positions = app.add_subcommand("positions", "Connect and show open positions");
  orders = app.add_subcommand("orders", "Connect and show pending orders");
  accounts = app.add_subcommand("accounts", "Show accounts");
  probe = app.add_subcommand("probe-history",
                             "Probe trade journal and trade history endpoints (dumps raw JSON)");

  history = app.add_subcommand("order-history", "Dump order history for a date range");
  h_account_opt = history
                      ->add_option("-a,--account", h_account,
                                   "Account ID (if omitted, uses the default from config)")
                      ->type_name("ACCOUNT");
  h_from_opt = history->add_option("-f,--from", h_from, "Start date (YYYY-MM-DD). Defaults to today")
                   ->type_name("FROM");
  h_to_opt = history->add_option("-t,--to", h_to, "End date (YYYY-MM-DD). Defaults to today")
                 ->type_name("TO");
  history
      ->add_option("-o,--output", history_args.output, "Output format: table (default), csv, json")
      ->type_name("OUTPUT")
      ->capture_default_str();

  lookup = app.add_subcommand(
      "lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
  lookup->add_option("SYMBOLS", lookup_args.symbols, "Symbol(s) to look up")
      ->required()
      ->type_name("");

  locate = app.add_subcommand("locate", "Short locate operations");
  // Zero is allowed so that `locate` alone gets through the parser; selected() then answers with
  // the whole help of `locate` and status 2 instead of a short parse error.
  locate->require_subcommand(0, 1);
  destinations = locate->add_subcommand("destinations", "Show available short locate destinations");
  list = locate->add_subcommand("list", "Show current short locate requests");
  request = locate->add_subcommand("request", "Request a short locate quote");
  request->add_option("SYMBOL", request_args.symbol, "Symbol to locate")->required()->type_name("");
  request->add_option("QUANTITY", quantity_text, "Quantity of shares")
      ->required()
      ->type_name("")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // CLI11 takes an empty string as acceptance and any other as the error message, so a
            // quantity of "abc" ends the parse here.
            return parse_i64(v) ? std::string()
                                : "invalid digit found in '" + v + "': not an integer";
          },
          ""));
  destination_opt = request
                        ->add_option("-d,--destination", destination,
                                     "Destination (use 'locate destinations' to see options). If "
                                     "omitted, uses first available")
                        ->type_name("DESTINATION");
  accept = locate->add_subcommand("accept", "Accept a quoted short locate");
  accept->add_option("LOCATE_ID", accept_id, "Locate request ID")->required()->type_name("");
  decline = locate->add_subcommand("decline", "Decline a quoted short locate");
  decline->add_option("LOCATE_ID", decline_id, "Locate request ID")->required()->type_name("");

  doctor = app.add_subcommand(
      "doctor", "Check each step a command takes, from the config file to the broker's answers");

  // One bool serves all these flags: the parser lets one command through, and at most one
  // subcommand of `locate`, so two reports cannot both set it. disable_flag_override() makes
  // `--json=false` an error.
  for (CLI::App* report : {status, positions, orders, accounts, lookup, destinations, list})
    report->add_flag("--json", json, "Print one JSON document instead of the table")
        ->disable_flag_override();

  add_help_subcommand(*locate, locate_help);
  add_help_subcommand(app, top_help);
}

void CommandLine::Table::add_help_subcommand(CLI::App& parent, HelpCommand& h) {
  h.app =
      parent.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  // Not required, so `help` without names leaves the path empty and prints the parent's own help.
  h.app->add_option("COMMAND", h.path, "Print help for the subcommand(s)")->type_name("");
}

ParsedArgs CommandLine::Table::selected(std::ostream& err) const {
  Cli cli;
  if (config_opt->count() > 0) cli.config = config;
  if (broker_opt->count() > 0) cli.broker = broker;

  const ReportFormat format = json ? ReportFormat::Json : ReportFormat::Table;
  if (status->parsed()) {
    cli.command = command::Status{format};
  } else if (positions->parsed()) {
    cli.command = command::Positions{format};
  } else if (orders->parsed()) {
    cli.command = command::Orders{format};
  } else if (accounts->parsed()) {
    cli.command = command::Accounts{format};
  } else if (probe->parsed()) {
    cli.command = command::ProbeHistory{};
  } else if (history->parsed()) {
    // The copy already holds `output`, which is bound directly. The other three fields are set
    // only when their option was given, and otherwise keep their initial state.
    command::OrderHistory h = history_args;
    if (h_account_opt->count() > 0) h.account = h_account;
    if (h_from_opt->count() > 0) h.from = h_from;
    if (h_to_opt->count() > 0) h.to = h_to;
    cli.command = std::move(h);
  } else if (lookup->parsed()) {
    command::Lookup l = lookup_args;
    l.format = format;
    cli.command = std::move(l);
  } else if (locate->parsed()) {
    command::Locate l;
    if (destinations->parsed()) {
      l.command = command::locate::Destinations{format};
    } else if (list->parsed()) {
      l.command = command::locate::List{format};
    } else if (request->parsed()) {
      command::locate::Request r = request_args;
      // The check on QUANTITY has already run the same parse_i64, so the fallback 0 is not used
      // after a successful parse. "+100" becomes 100.
      r.quantity = parse_i64(quantity_text).value_or(0);
      if (destination_opt->count() > 0) r.destination = destination;
      l.command = std::move(r);
    } else if (accept->parsed()) {
      l.command = command::locate::Accept{accept_id};
    } else if (decline->parsed()) {
      l.command = command::locate::Decline{decline_id};
    } else {
      // `locate` alone: what it can do, as a usage error.
      err << help_of(locate);
      return {std::nullopt, 2};
    }
    cli.command = std::move(l);
  } else if (doctor->parsed()) {
    cli.command = command::Doctor{};
  } else {
    // A command added to the constructor also needs a branch in this chain: without one its
    // command line parses, but ends here with the program's help and status 2.
    err << help_of(&app);
    return {std::nullopt, 2};
  }
  return {std::move(cli), 0};
}

CommandLine::CommandLine() : table_(std::make_unique<Table>()) {}
// Defined here, where Table is complete: the unique_ptr cannot delete a type the header only
// declares.
CommandLine::~CommandLine() = default;

const CLI::App& CommandLine::app() const { return table_->app; }

ParsedArgs CommandLine::parse(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  CLI::App& app = table_->app;
  // No argument at all: show what the program can do, as a usage error.
  if (argc <= 1) {
    err << help_of(&app);
    return {std::nullopt, 2};
  }

  // Help and version requests arrive as exceptions whose classes derive from ParseError, so that
  // handler must stay last. Placed first, it would report `--help` as an error with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << help_of(deepest_selected(&app));
    return {std::nullopt, 0};
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& e) {
    // The parser's text is kVersionLine, which has no newline; adding it gives the same output as
    // kVersionAnswer.
    out << e.what() << "\n";
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    // Selections made before the error are still there: `locate request` without a quantity shows
    // the usage of `larkdesk-cli locate request`, not the program's.
    const CLI::App* where = deepest_selected(&app);
    err << "error: " << e.what() << "\n\n"
        << usage_of(where) << "\nFor more information, try '--help'.\n";
    return {std::nullopt, 2};
  }

  // `help [COMMAND]...`: the help of the named (sub)command, on standard output.
  for (const Table::HelpCommand* h : {&table_->top_help, &table_->locate_help}) {
    // This must run before selected(), which has no branch for `help` and would answer it on `err`
    // with status 2.
    if (!h->app->parsed()) continue;
    // Names are looked up from the command that owns this `help`: `help locate request` goes from
    // the program through `locate` to `request`, while `locate help request` starts at `locate`.
    const CLI::App* target = h->app->get_parent();
    for (const std::string& name : h->path) {
      const CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(name);
      } catch (const std::exception&) {
      }
      // get_subcommand() throws for an unknown name, which leaves `next` null. `help help` is
      // refused too. The usage shown is that of the last command found, so `help locate foo` shows
      // that of `locate`.
      if (next == nullptr || name == "help") {
        err << "error: unrecognized subcommand '" << name << "'\n\n"
            << usage_of(target) << "\nFor more information, try '--help'.\n";
        return {std::nullopt, 2};
      }
      target = next;
    }
    out << help_of(target);
    return {std::nullopt, 0};
  }

  return table_->selected(err);
}

ReportFormat report_format(const Command& command) {
  auto format_of = [](const auto& c) -> ReportFormat {
    // The member is looked for at compile time, so a command struct with a `format` field needs no
    // new branch. Locate has none, so its inner variant is visited: List gives its own format,
    // Accept gives Table.
    if constexpr (requires { c.format; }) {
      return c.format;
    } else if constexpr (requires { c.command; }) {
      return std::visit(
          [](const auto& sub) -> ReportFormat {
            if constexpr (requires { sub.format; }) return sub.format;
            return ReportFormat::Table;
          },
          c.command);
    } else {
      return ReportFormat::Table;
    }
  };
  return std::visit(format_of, command);
}

ParsedArgs parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // The version alone is answered before the whole command line is built: the parser would
  // answer it the same way, by throwing, which costs more than the rest of the run.
  if (asks_version_alone(argc, argv)) {
    out << kVersionAnswer;
    return {std::nullopt, 0};
  }
  // The temporary CommandLine and its table are gone once this statement ends, so the result must
  // hold copies of the bound values, not references to them.
  return CommandLine().parse(argc, argv, out, err);
}

}  // namespace larkdesk::cli
