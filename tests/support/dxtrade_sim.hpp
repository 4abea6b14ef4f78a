#pragma once
// Starts the DXtrade platform simulator (the real `dxtrade-sim` binary) for a test and stops it
// by process id. Header-only; for tests only. The simulator listens on 127.0.0.1 only.
//
//   larkdesk::test::DxtradeSim sim(larkdesk::test::sim_scenario("test.json"));
//   ASSERT_TRUE(sim.running()) << sim.error();
//   std::string url = sim.base_url();              // "http://127.0.0.1:PORT" (https with TLS)
//   ... drive the client ...
//   auto reqs = sim.http_requests("/api/orders/single");   // parsed request-log lines
//
// Request-log lines (one JSON object per line, in arrival order):
//   HTTP request: {"kind":"http","method":"POST","target":"/api/...?a=b",
//                  "headers":[["Name","value"],...] (received order and spelling),"body":"..."}
//   (the WebSocket upgrade request is logged the same way, target "/client/connector?...")
//   WebSocket frame from the client: {"kind":"ws","opcode":"text"|"pong"|"ping"|"close",
//                  "payload":"...","connection":N}
//
// Thread use: one test thread owns the object. The destructor sends SIGTERM to the process id,
// waits for it (SIGKILL after 5 s) and removes the temporary directory.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_process.hpp"

namespace larkdesk::test {

/// Path of a scenario file shipped in sim/scenarios (for example "demo.json").
inline std::string sim_scenario(const std::string& name) {
  return std::string(LARKDESK_SOURCE_DIR) + "/sim/scenarios/" + name;
}

/// Path of the simulator binary in the build tree.
inline std::string sim_binary() { return std::string(LARKDESK_SIM_DIR) + "/dxtrade-sim"; }

/// How to start the simulator. Chain the with_* setters:
///   DxtradeSimOptions(sim_scenario("test.json")).with_tls(cert, key).with_fail("login-401")
struct DxtradeSimOptions {
  explicit DxtradeSimOptions(std::string scenario_file) : scenario(std::move(scenario_file)) {}
  DxtradeSimOptions& with_tls(std::string cert, std::string key) {
    tls_cert = std::move(cert);
    tls_key = std::move(key);
    return *this;
  }
  DxtradeSimOptions& with_fail(std::string mode) {
    fail.push_back(std::move(mode));
    return *this;
  }
  DxtradeSimOptions& with_args(std::vector<std::string> args) {
    extra_args.insert(extra_args.end(), args.begin(), args.end());
    return *this;
  }

  std::string scenario;                 ///< scenario file (required)
  std::string tls_cert;                 ///< PEM certificate; with tls_key: serve TLS only
  std::string tls_key;                  ///< PEM private key
  std::vector<std::string> fail;        ///< failure switches, each passed as --fail MODE
  std::vector<std::string> extra_args;  ///< further command-line arguments, passed as given
};

class DxtradeSim : public SimProcess {
 public:
  /// Starts the simulator on port 0 and waits (up to 10 s) for the port on its first stdout
  /// line. On failure running() is false and error() says why; the process is gone.
  explicit DxtradeSim(DxtradeSimOptions options)
      : SimProcess(sim_binary(), options.scenario, arguments(options)),
        tls_(!options.tls_cert.empty()) {}
  /// Plain HTTP with the given scenario file and no failure switch.
  explicit DxtradeSim(const std::string& scenario_file)
      : DxtradeSim(DxtradeSimOptions(scenario_file)) {}

  bool tls() const { return tls_; }

  /// "http://HOST:PORT" or, with TLS, "https://HOST:PORT"; no trailing slash.
  std::string base_url(const std::string& host = "127.0.0.1") const {
    return std::string(tls() ? "https://" : "http://") + host + ":" + std::to_string(port());
  }

  /// The HTTP request lines whose target starts with `prefix` (all of them for "").
  std::vector<nlohmann::json> http_requests(const std::string& prefix = "") const {
    std::vector<nlohmann::json> out;
    for (auto& j : log_lines())
      if (j.value("kind", "") == "http" && j.value("target", "").rfind(prefix, 0) == 0)
        out.push_back(std::move(j));
    return out;
  }
  /// The WebSocket frames the client sent (kind "ws"), optionally only those of one opcode.
  std::vector<nlohmann::json> ws_frames(const std::string& opcode = "") const {
    std::vector<nlohmann::json> out;
    for (auto& j : log_lines())
      if (j.value("kind", "") == "ws" && (opcode.empty() || j.value("opcode", "") == opcode))
        out.push_back(std::move(j));
    return out;
  }

 private:
  static std::vector<std::string> arguments(const DxtradeSimOptions& options) {
    std::vector<std::string> args;
    if (!options.tls_cert.empty()) {
      args.insert(args.end(), {"--tls-cert", options.tls_cert, "--tls-key", options.tls_key});
    }
    for (const auto& f : options.fail) args.insert(args.end(), {"--fail", f});
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    return args;
  }

  bool tls_;
};

}  // namespace larkdesk::test
