// ibgw-sim: an IB Gateway on 127.0.0.1 for tests: the gateway side of the TWS API socket
// protocol, driven by a scenario file.
//   ibgw-sim --scenario FILE [--port N] [--log FILE] [--server-version N] [--answer-version N]
//            [--fail MODE]...
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "common/cli_number.hpp"
#include "gateway.hpp"
#include "scenario.hpp"

namespace {

// Returns 2 so that callers can report and exit in one return statement; a scenario that fails to
// load exits with 1 instead.
int usage(const std::string& problem) {
  std::cerr << "ibgw-sim: " << problem << "\n"
            << "usage: ibgw-sim --scenario FILE [--port N] [--log FILE] [--server-version N]"
               " [--answer-version N] [--fail MODE]...\n"
            << "failure modes:";
  // Switches ending in ':' are shown as "error-reply:ID", the others bare.
  for (const auto& f : ibgw::known_failures())
    std::cerr << " " << f << (f.back() == ':' ? "ID" : "");
  std::cerr << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, a write to a pipe or socket whose reader has gone could end the process instead
  // of failing.
  std::signal(SIGPIPE, SIG_IGN);
  std::string scenario_path;
  std::vector<std::string> failures;
  ibgw::ServerOptions options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The comma operator prints the usage text but returns 0, discarding the 2 from usage().
    if (a == "--help" || a == "-h") return usage("help"), 0;
    // The remaining options all take a value, so this check comes before the name is looked at: a
    // lone unknown option at the end is reported as lacking its value.
    if (i + 1 >= args.size()) return usage("missing value after " + a);
    const std::string& v = args[++i];
    int n = 0;
    if (a == "--scenario") {
      scenario_path = v;
    } else if (a == "--port") {
      if (!simcli::number_in(v, 0, 65535, n)) return usage("bad port " + v);
      options.port = static_cast<unsigned short>(n);
    } else if (a == "--log") {
      options.log_path = v;
    } else if (a == "--server-version") {
      if (!simcli::number_in(v, 100, 300, n)) return usage("bad server version " + v);
      options.server_version = n;
    } else if (a == "--answer-version") {
      if (!simcli::number_in(v, -1, 300, n)) return usage("bad answer version " + v);
      options.answer_version = n;
    } else if (a == "--fail") {
      if (!ibgw::valid_failure(v)) return usage("unknown failure mode " + v);
      failures.push_back(v);
    } else {
      return usage("unknown option " + a);
    }
  }
  if (scenario_path.empty()) return usage("--scenario is required");

  std::string error;
  auto scenario = ibgw::load_scenario(scenario_path, error);
  if (!scenario) {
    std::cerr << "ibgw-sim: " << error << std::endl;
    return 1;
  }
  // Adds to the scenario's own switches; the command line cannot turn one off, and repeats
  // collapse in the set.
  scenario->failures.insert(failures.begin(), failures.end());
  return ibgw::run_server(std::move(*scenario), options);
}
