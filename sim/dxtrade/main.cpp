// dxtrade-sim: a DXtrade platform on 127.0.0.1 for tests and the no-account demo.
//   dxtrade-sim --scenario FILE [--port N] [--log FILE] [--tls-cert F --tls-key F] [--fail MODE]...
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "common/cli_number.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace {

// Prints the problem, the syntax and the known failure modes, and returns exit code 2 so that
// callers can return its result directly.
int usage(const std::string& problem) {
  std::cerr << "dxtrade-sim: " << problem << "\n"
            << "usage: dxtrade-sim --scenario FILE [--port N] [--log FILE]"
               " [--tls-cert FILE --tls-key FILE] [--fail MODE]...\n"
            << "failure modes:";
  for (const auto& f : dxsim::known_failures()) std::cerr << " " << f;
  std::cerr << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a socket whose peer has gone would otherwise end the process with SIGPIPE; ignored,
  // it becomes an error code on the write.
  std::signal(SIGPIPE, SIG_IGN);
  std::string scenario_path;
  std::vector<std::string> failures;
  dxsim::ServerOptions options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The comma operator prints the usage but replaces its result, so asking for help exits with
    // 0.
    if (a == "--help" || a == "-h") return usage("help"), 0;
    if (i + 1 >= args.size()) return usage("missing value after " + a);
    const std::string& v = args[++i];
    if (a == "--scenario") {
      scenario_path = v;
    } else if (a == "--port") {
      int port = 0;
      // The range is checked as an int before the cast, which would otherwise turn 70000 into
      // 4464.
      if (!simcli::number_in(v, 0, 65535, port)) return usage("bad port " + v);
      options.port = static_cast<unsigned short>(port);
    } else if (a == "--log") {
      options.log_path = v;
    } else if (a == "--tls-cert") {
      options.tls_cert = v;
    } else if (a == "--tls-key") {
      options.tls_key = v;
    } else if (a == "--fail") {
      if (!dxsim::known_failures().count(v)) return usage("unknown failure mode " + v);
      failures.push_back(v);
    } else {
      return usage("unknown option " + a);
    }
  }
  if (scenario_path.empty()) return usage("--scenario is required");
  // True when exactly one of the two is empty.
  if (options.tls_cert.empty() != options.tls_key.empty())
    return usage("--tls-cert and --tls-key go together");

  std::string error;
  auto scenario = dxsim::load_scenario(scenario_path, error);
  if (!scenario) {
    std::cerr << "dxtrade-sim: " << error << std::endl;
    return 1;
  }
  // Modes from the command line add to those in the scenario file and do not replace them.
  scenario->failures.insert(failures.begin(), failures.end());
  return dxsim::run_server(std::move(*scenario), options);
}
