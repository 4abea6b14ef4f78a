#pragma once
// Starts the IB Gateway simulator (the real `ibgw-sim` binary) for a test and stops it by
// process id. Header-only; for tests only. The simulator listens on 127.0.0.1 only.
//
//   larkdesk::test::GatewaySim sim(larkdesk::test::GatewaySimOptions().with_fail("silent:17"));
//   ASSERT_TRUE(sim.running()) << sim.error();
//   auto client = TwsClient::connect(sim.address(), 7, fast_timeouts);
//   auto sent = sim.messages(3);     // the placeOrder messages the client sent, field by field
//
// Message-log lines (one JSON object per line, in arrival order):
//   {"kind":"hello","connection":N,"text":"v100..176","min":100,"max":176}
//   {"kind":"message","connection":N,"id":71,"fields":["71","2","7",""]}  (fields include the id)
//   {"kind":"bad-hello"|"bad-frame"|"refused"|"dropped","connection":N,"detail":"..."}
//
// Thread use: one test thread owns the object. The destructor sends SIGTERM to the process id,
// waits for it (SIGKILL after 5 s) and removes the temporary directory.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_process.hpp"

namespace larkdesk::test {

/// Path of a scenario file shipped in sim/scenarios.
inline std::string gateway_scenario(const std::string& name = "ibkr-demo.json") {
  return std::string(LARKDESK_SOURCE_DIR) + "/sim/scenarios/" + name;
}

/// One entry of a scenario's "executions": a fill of `cum_qty` at `avg_price` that is the whole
/// of what the order has filled so far; `at` is written in the `form` ("utc", "zone" or
/// "gateway") the gateway uses.
inline nlohmann::json scenario_fill(const char* exec_id, int order_id, std::int64_t perm_id,
                                    const char* account, const char* symbol, const char* side,
                                    double cum_qty, double avg_price, const char* at,
                                    const char* form) {
  return nlohmann::json{
      {"execId", exec_id}, {"orderId", order_id},   {"permId", perm_id}, {"account", account},
      {"symbol", symbol},  {"side", side},          {"shares", cum_qty}, {"price", avg_price},
      {"cumQty", cum_qty}, {"avgPrice", avg_price}, {"at", at},          {"form", form}};
}

/// How to start the simulator; chain the with_* setters.
struct GatewaySimOptions {
  GatewaySimOptions& with_scenario(std::string file) {
    scenario = std::move(file);
    return *this;
  }
  GatewaySimOptions& with_fail(std::string mode) {
    fail.push_back(std::move(mode));
    return *this;
  }
  /// The gateway's own maximum server version (it answers min(client max, this)).
  GatewaySimOptions& with_server_version(int v) {
    server_version = v;
    return *this;
  }
  /// Answer exactly this server version whatever the client announces.
  GatewaySimOptions& with_answer_version(int v) {
    answer_version = v;
    return *this;
  }

  std::string scenario = gateway_scenario();
  std::vector<std::string> fail;
  int server_version = 0;
  int answer_version = 0;
};

class GatewaySim : public SimProcess {
 public:
  explicit GatewaySim(const GatewaySimOptions& options = {})
      : SimProcess(std::string(LARKDESK_SIM_DIR) + "/ibgw-sim", options.scenario,
                   arguments(options)) {}

  /// "127.0.0.1:PORT", as the client's connect takes it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

  /// The fields (message id first) of every client message with this id, in arrival order.
  std::vector<std::vector<std::string>> messages(int id) const {
    std::vector<std::vector<std::string>> out;
    for (auto& j : log_lines())
      if (j.value("kind", "") == "message" && j["id"].is_number() && j["id"].get<int>() == id)
        out.push_back(j["fields"].get<std::vector<std::string>>());
    return out;
  }
  /// The ids of every client message, in arrival order.
  std::vector<int> message_ids() const {
    std::vector<int> out;
    for (auto& j : log_lines())
      if (j.value("kind", "") == "message" && j["id"].is_number())
        out.push_back(j["id"].get<int>());
    return out;
  }

  /// Waits until the client has sent `count` messages with this id.
  bool wait_for_messages(int id, std::size_t count = 1) const {
    return wait_for_log([&](const auto&) { return messages(id).size() >= count; });
  }

 private:
  static std::vector<std::string> arguments(const GatewaySimOptions& options) {
    std::vector<std::string> args;
    for (const auto& f : options.fail) args.insert(args.end(), {"--fail", f});
    if (options.server_version)
      args.insert(args.end(), {"--server-version", std::to_string(options.server_version)});
    if (options.answer_version)
      args.insert(args.end(), {"--answer-version", std::to_string(options.answer_version)});
    return args;
  }
};

}  // namespace larkdesk::test
