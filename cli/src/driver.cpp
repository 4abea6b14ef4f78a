#include "driver.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <exception>
#include <filesystem>
#include <memory>
#include <sstream>

#include "base_url.hpp"
#include "lookup.hpp"
#include "reports.hpp"

namespace larkdesk::cli {

namespace {

// ---- parsing -----------------------------------------------------------------------------

/// A signed 64-bit decimal integer, optionally with a leading '+'.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The names from the program down to `app` ("larkdesk-cli locate request").
std::string command_path(const CLI::App* app) {
  std::string path;
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent())
    path = path.empty() ? a->get_name() : a->get_name() + " " + path;
  return path;
}

/// The deepest subcommand the parser selected, starting at `app`.
const CLI::App* deepest_selected(const CLI::App* app) {
  for (;;) {
    auto selected = app->get_subcommands();
    if (selected.empty()) return app;
    app = selected.front();
  }
}

/// Help text of `app` alone (not of the subcommands it selected).
std::string help_of(const CLI::App* app) {
  return app->get_formatter()->make_help(app, command_path(app), CLI::AppFormatMode::Normal);
}

std::string usage_of(const CLI::App* app) {
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
  if (!formatter) return std::string("Usage: ") + command_path(app) + "\n";
  return formatter->make_usage(app, command_path(app));
}

/// The `help` subcommand: "help [COMMAND]..." prints the help of the named (sub)command.
struct HelpCommand {
  CLI::App* app = nullptr;
  std::vector<std::string> path;
};

HelpCommand add_help_subcommand(CLI::App& parent) {
  HelpCommand h;
  h.app =
      parent.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  h.app->add_option("COMMAND", h.path, "Print help for the subcommand(s)")->type_name("");
  return h;
}

}  // namespace

ParsedArgs parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // The version alone is answered before the whole command line is built: the parser would
  // answer it the same way, by throwing, which costs more than the rest of the run.
  if (asks_version_alone(argc, argv)) {
    out << kVersionAnswer;
    return {std::nullopt, 0};
  }
  CLI::App app(kAbout, kProgramName);
  app.set_version_flag("-V,--version", std::string(kVersionLine), "Print version");
  app.require_subcommand(1);
  // Options of the program are accepted only before the subcommand.
  app.fallthrough(false);

  std::string config, broker;
  CLI::Option* config_opt =
      app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
  CLI::Option* broker_opt =
      app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
          ->type_name("BROKER");

  CLI::App* status = app.add_subcommand("status", "Connect and show account status");
  CLI::App* positions = app.add_subcommand("positions", "Connect and show open positions");
  CLI::App* orders = app.add_subcommand("orders", "Connect and show pending orders");
  CLI::App* accounts = app.add_subcommand("accounts", "Show accounts");
  CLI::App* probe = app.add_subcommand(
      "probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)");

  CLI::App* history = app.add_subcommand("order-history", "Dump order history for a date range");
  command::OrderHistory history_args;
  std::string h_account, h_from, h_to;
  CLI::Option* h_account_opt =
      history
          ->add_option("-a,--account", h_account,
                       "Account ID (if omitted, uses the default from config)")
          ->type_name("ACCOUNT");
  CLI::Option* h_from_opt =
      history->add_option("-f,--from", h_from, "Start date (YYYY-MM-DD). Defaults to today")
          ->type_name("FROM");
  CLI::Option* h_to_opt =
      history->add_option("-t,--to", h_to, "End date (YYYY-MM-DD). Defaults to today")
          ->type_name("TO");
  history
      ->add_option("-o,--output", history_args.output, "Output format: table (default), csv, json")
      ->type_name("OUTPUT")
      ->capture_default_str();

  CLI::App* lookup = app.add_subcommand(
      "lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
  command::Lookup lookup_args;
  lookup->add_option("SYMBOLS", lookup_args.symbols, "Symbol(s) to look up")
      ->required()
      ->type_name("");

  CLI::App* locate = app.add_subcommand("locate", "Short locate operations");
  locate->require_subcommand(0, 1);
  CLI::App* destinations =
      locate->add_subcommand("destinations", "Show available short locate destinations");
  CLI::App* list = locate->add_subcommand("list", "Show current short locate requests");
  CLI::App* request = locate->add_subcommand("request", "Request a short locate quote");
  command::locate::Request request_args;
  std::string quantity_text, destination;
  request->add_option("SYMBOL", request_args.symbol, "Symbol to locate")->required()->type_name("");
  request->add_option("QUANTITY", quantity_text, "Quantity of shares")
      ->required()
      ->type_name("")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            return parse_i64(v) ? std::string()
                                : "invalid digit found in '" + v + "': not an integer";
          },
          ""));
  CLI::Option* destination_opt =
      request
          ->add_option("-d,--destination", destination,
                       "Destination (use 'locate destinations' to see options). If omitted, uses "
                       "first available")
          ->type_name("DESTINATION");
  CLI::App* accept = locate->add_subcommand("accept", "Accept a quoted short locate");
  std::string accept_id, decline_id;
  accept->add_option("LOCATE_ID", accept_id, "Locate request ID")->required()->type_name("");
  CLI::App* decline = locate->add_subcommand("decline", "Decline a quoted short locate");
  decline->add_option("LOCATE_ID", decline_id, "Locate request ID")->required()->type_name("");

  HelpCommand locate_help = add_help_subcommand(*locate);
  HelpCommand top_help = add_help_subcommand(app);

  // No argument at all: show what the program can do, as a usage error.
  if (argc <= 1) {
    err << help_of(&app);
    return {std::nullopt, 2};
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << help_of(deepest_selected(&app));
    return {std::nullopt, 0};
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    const CLI::App* where = deepest_selected(&app);
    err << "error: " << e.what() << "\n\n"
        << usage_of(where) << "\nFor more information, try '--help'.\n";
    return {std::nullopt, 2};
  }

  // `help [COMMAND]...`: the help of the named (sub)command, on standard output.
  for (const HelpCommand* h : {&top_help, &locate_help}) {
    if (!h->app->parsed()) continue;
    const CLI::App* target = h->app->get_parent();
    for (const std::string& name : h->path) {
      const CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(name);
      } catch (const std::exception&) {
      }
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

  Cli cli;
  if (config_opt->count() > 0) cli.config = config;
  if (broker_opt->count() > 0) cli.broker = broker;

  if (status->parsed()) {
    cli.command = command::Status{};
  } else if (positions->parsed()) {
    cli.command = command::Positions{};
  } else if (orders->parsed()) {
    cli.command = command::Orders{};
  } else if (accounts->parsed()) {
    cli.command = command::Accounts{};
  } else if (probe->parsed()) {
    cli.command = command::ProbeHistory{};
  } else if (history->parsed()) {
    if (h_account_opt->count() > 0) history_args.account = h_account;
    if (h_from_opt->count() > 0) history_args.from = h_from;
    if (h_to_opt->count() > 0) history_args.to = h_to;
    cli.command = history_args;
  } else if (lookup->parsed()) {
    cli.command = lookup_args;
  } else if (locate->parsed()) {
    command::Locate l;
    if (destinations->parsed()) {
      l.command = command::locate::Destinations{};
    } else if (list->parsed()) {
      l.command = command::locate::List{};
    } else if (request->parsed()) {
      request_args.quantity = parse_i64(quantity_text).value_or(0);
      if (destination_opt->count() > 0) request_args.destination = destination;
      l.command = request_args;
    } else if (accept->parsed()) {
      l.command = command::locate::Accept{accept_id};
    } else if (decline->parsed()) {
      l.command = command::locate::Decline{decline_id};
    } else {
      // `locate` alone: what it can do, as a usage error.
      err << help_of(locate);
      return {std::nullopt, 2};
    }
    cli.command = l;
  } else {
    err << help_of(&app);
    return {std::nullopt, 2};
  }
  return {std::move(cli), 0};
}

// ---- start-up and dispatch -----------------------------------------------------------------

int run_command(const Command& command, BrokerSession& session, const Timings& timings,
                std::ostream& out, std::ostream& err) {
  struct Visitor {
    BrokerSession& s;
    const Timings& t;
    std::ostream& out;
    std::ostream& err;

    int operator()(const command::Status&) {
      return print_fetched({.positions = true, .orders = true, .metrics = true},
                           status_report(s.state));
    }
    int operator()(const command::Positions&) {
      return print_fetched({.positions = true}, positions_report(s.state));
    }
    int operator()(const command::Orders&) {
      return print_fetched({.orders = true}, orders_report(s.state));
    }
    int operator()(const command::Accounts&) { return print(accounts_report(s.state)); }
    int operator()(const command::ProbeHistory&) { return run_probe_history(s, t, out, err); }
    int operator()(const command::OrderHistory& a) { return run_order_history(s, a, t, out, err); }
    int operator()(const command::Lookup& a) { return run_lookup(*s.handle, a.symbols, out, err); }
    int operator()(const command::Locate& l) { return std::visit(*this, l.command); }
    int operator()(const command::locate::Destinations&) {
      return print(destinations_report(s.state));
    }
    int operator()(const command::locate::List&) { return print(locate_list_report(s.state)); }
    int operator()(const command::locate::Request& a) {
      return run_locate_request(s, a, t, out, err);
    }
    int operator()(const command::locate::Accept& a) {
      return run_locate_accept(*s.handle, a.locate_id, out, err);
    }
    int operator()(const command::locate::Decline& a) {
      return run_locate_decline(*s.handle, a.locate_id, out, err);
    }
    int print(const std::string& text) {
      out << text;
      return 0;
    }
    // A report whose data connect could not fetch is refused rather than shown in part.
    int print_fetched(const SnapshotParts& needed, const std::string& text) {
      if (auto refused = unfetched_line(s.unfetched, needed)) {
        err << *refused << "\n";
        return 1;
      }
      return print(text);
    }
  };
  return std::visit(Visitor{session, timings, out, err}, command);
}

int run_cli(const Cli& cli, const Connectors& connectors, std::ostream& out, std::ostream& err) {
  // The configuration; credentials written in the file move into the secret store.
  std::optional<std::filesystem::path> path;
  if (cli.config) path = std::filesystem::path(*cli.config);
  std::vector<std::string> warnings;
  Result<Config> loaded = [&]() -> Result<Config> {
    if (!connectors.secret_store) return fail(Error::config("no secret store available"));
    return Config::load(path, connectors.secret_store(), &warnings);
  }();
  for (const std::string& w : warnings) err << w << "\n";
  if (!loaded) {
    err << "Error loading config: " << loaded.error().to_string() << "\n";
    return 1;
  }
  Config config = std::move(*loaded);

  // The broker override names a type exactly.
  if (cli.broker) {
    if (*cli.broker == "dxtrade") {
      config.broker.broker_type = BrokerType::Dxtrade;
    } else if (*cli.broker == "ibkr") {
      config.broker.broker_type = BrokerType::Ibkr;
    } else {
      err << "Unknown broker type '" << *cli.broker << "' (expected: dxtrade, ibkr)\n";
      return 1;
    }
  }

  // An override to DXtrade needs the address checks the configuration made for DXtrade.
  if (config.broker.broker_type == BrokerType::Dxtrade) {
    auto base_url = check_base_url(config.broker.base_url);
    if (!base_url) {
      err << "Error loading config: " << base_url.error().to_string() << "\n";
      return 1;
    }
    config.broker.base_url = std::move(*base_url);
  }

  // Connect blocks until the broker's initial snapshot is in the session's state.
  err << "Connecting to " << config.broker.address() << " ("
      << display_name(config.broker.broker_type) << ")...\n";
  WaitLine line(connectors.timings.wait_line_fd, "connecting", std::nullopt,
                *connectors.timings.clock);
  Result<BrokerSession> session = [&]() -> Result<BrokerSession> {
    if (config.broker.broker_type == BrokerType::Ibkr) {
      if (!connectors.ibkr) return fail(Error::config("Interactive Brokers support is not built"));
      return connectors.ibkr(config);
    }
    if (!connectors.dxtrade) return fail(Error::config("DXtrade support is not built"));
    return connectors.dxtrade(config);
  }();
  line.stop();
  if (!session) {
    err << "Connection failed: " << session.error().to_string() << "\n";
    return 1;
  }
  if (!session->handle) {
    err << "Connection failed: " << Error::config("broker returned no session").to_string() << "\n";
    return 1;
  }

  // The session is released when this returns; the driver never calls disconnect.
  return run_command(cli.command, *session, connectors.timings, out, err);
}

int run(int argc, char** argv, const Connectors& connectors, std::ostream& out, std::ostream& err) {
  ParsedArgs parsed = parse_args(argc, argv, out, err);
  if (!parsed.cli) return parsed.exit_status;
  return run_cli(*parsed.cli, connectors, out, err);
}

}  // namespace larkdesk::cli
