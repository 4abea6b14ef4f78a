#include "driver.hpp"

#include <filesystem>
#include <memory>
#include <sstream>

#include "base_url.hpp"
#include "doctor.hpp"
#include "last_line_stream.hpp"
#include "lookup.hpp"
#include "report_json.hpp"
#include "reports.hpp"

namespace larkdesk::cli {

namespace {

template <typename Report>
bool wants_json(const Report& report) {
  return report.format == ReportFormat::Json;
}

}  // namespace

int run_command(const Command& command, BrokerSession& session, const Timings& timings,
                std::ostream& out, std::ostream& err) {
  struct Visitor {
    BrokerSession& s;
    const Timings& t;
    std::ostream& out;
    std::ostream& err;

    int operator()(const command::Status& c) {
      return print_fetched({.positions = true, .orders = true, .metrics = true},
                           wants_json(c) ? status_json(s.state) : status_report(s.state));
    }
    int operator()(const command::Positions& c) {
      return print_fetched({.positions = true},
                           wants_json(c) ? positions_json(s.state) : positions_report(s.state));
    }
    int operator()(const command::Orders& c) {
      return print_fetched({.orders = true},
                           wants_json(c) ? orders_json(s.state) : orders_report(s.state));
    }
    int operator()(const command::Accounts& c) {
      return print(wants_json(c) ? accounts_json(s.state) : accounts_report(s.state));
    }
    int operator()(const command::ProbeHistory&) { return run_probe_history(s, t, out, err); }
    int operator()(const command::OrderHistory& a) { return run_order_history(s, a, t, out, err); }
    int operator()(const command::Lookup& a) {
      return run_lookup(*s.handle, a.symbols, out, err, a.format);
    }
    int operator()(const command::Locate& l) { return std::visit(*this, l.command); }
    // run_cli runs the doctor before it connects: there is no session for it to use.
    int operator()(const command::Doctor&) {
      err << "doctor runs without a broker session\n";
      return 1;
    }
    int operator()(const command::locate::Destinations& c) {
      return print(wants_json(c) ? destinations_json(s.state) : destinations_report(s.state));
    }
    int operator()(const command::locate::List& c) {
      return print(wants_json(c) ? locate_list_json(s.state) : locate_list_report(s.state));
    }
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
  if (!connectors.secret_store) {
    err << "Error loading config: " << Error::config("no secret store available").to_string()
        << "\n";
    return 1;
  }
  SecretStore& store = connectors.secret_store();
  // The doctor walks the steps of connect itself, reporting each, instead of connecting.
  if (std::holds_alternative<command::Doctor>(cli.command))
    return run_doctor(cli.config, cli.broker, store, connectors.timings.env->clock, out, err);
  // The configuration; credentials written in the file move into the secret store.
  std::optional<std::filesystem::path> path;
  if (cli.config) path = std::filesystem::path(*cli.config);
  std::vector<std::string> warnings;
  Result<Config> loaded = Config::load(path, store, warnings);
  for (const std::string& w : warnings) err << w << "\n";
  if (!loaded) {
    err << "Error loading config: " << loaded.error().to_string() << "\n";
    return 1;
  }
  Config config = std::move(*loaded);

  // The broker override names a type exactly.
  if (cli.broker) {
    std::optional<BrokerType> named = broker_type_named(*cli.broker);
    if (!named) {
      err << "Unknown broker type '" << *cli.broker << "' (expected: dxtrade, ibkr)\n";
      return 1;
    }
    config.broker.broker_type = *named;
  }

  // An overridden type needs the address rule the configuration was loaded with for its own.
  if (Status rule = apply_base_url_rule(config.broker); !rule) {
    err << "Error loading config: " << rule.error().to_string() << "\n";
    return 1;
  }

  // The probe watches DXtrade's push channel; no other broker answers a history that way, so
  // nothing is worth connecting for.
  if (std::holds_alternative<command::ProbeHistory>(cli.command) &&
      config.broker.broker_type != BrokerType::Dxtrade) {
    err << "probe-history is a DXtrade diagnostic (it shows what the platform pushes after an "
           "order-history request); with ibkr use order-history.\n";
    return 1;
  }

  // Connect blocks until the broker's initial snapshot is in the session's state.
  err << "Connecting to " << config.broker.address() << " ("
      << display_name(config.broker.broker_type) << ")...\n";
  WaitLine line(connectors.timings.wait_line_fd, "connecting", std::nullopt,
                connectors.timings.env->clock);
  Result<BrokerSession> session = [&]() -> Result<BrokerSession> {
    if (config.broker.broker_type == BrokerType::Ibkr) {
      if (!connectors.ibkr) return fail(Error::config("Interactive Brokers support is not built"));
      return connectors.ibkr(config, *connectors.timings.env);
    }
    if (!connectors.dxtrade) return fail(Error::config("DXtrade support is not built"));
    return connectors.dxtrade(config, *connectors.timings.env);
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
  if (report_format(parsed.cli->command) == ReportFormat::Table)
    return run_cli(*parsed.cli, connectors, out, err);
  // A script reading the JSON also finds a failure as JSON: the last line of standard error
  // repeats the line the failure ended with, and its status.
  LastLineStream watched(err);
  int status = run_cli(*parsed.cli, connectors, out, watched);
  if (status != 0) err << error_json_line(watched.last_line(), status) << "\n";
  return status;
}

}  // namespace larkdesk::cli
