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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_certs.hpp"

namespace larkdesk::test {

/// Path of a scenario file shipped in sim/scenarios.
inline std::string gateway_scenario(const std::string& name = "ibkr-demo.json") {
  return std::string(LARKDESK_SOURCE_DIR) + "/sim/scenarios/" + name;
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

class GatewaySim {
 public:
  explicit GatewaySim(GatewaySimOptions options = {}) : options_(std::move(options)) { start(); }
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;
  ~GatewaySim() {
    stop();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  bool running() const { return pid_ > 0 && port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  /// "127.0.0.1:PORT", as the client's connect takes it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string stderr_text() const { return read_file(stderr_path_); }

  /// Every log line so far, parsed.
  std::vector<nlohmann::json> log_lines() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(log_path_));
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }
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

  /// Polls the log until `pred(lines)` holds or `timeout` passes; returns whether it held.
  template <typename Pred>
  bool wait_for_log(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (pred(log_lines())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  /// Waits until the client has sent `count` messages with this id.
  bool wait_for_messages(int id, std::size_t count = 1) const {
    return wait_for_log([&](const auto&) { return messages(id).size() >= count; });
  }

  /// Sends SIGTERM and reaps the process (SIGKILL after 5 s). Idempotent.
  void stop() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void start() {
    dir_ = make_temp_dir("larkdesk-gwsim");
    if (dir_.empty()) {
      error_ = "cannot make a temporary directory";
      return;
    }
    log_path_ = dir_ + "/messages.jsonl";
    stderr_path_ = dir_ + "/stderr.txt";
    std::vector<std::string> args = {std::string(LARKDESK_SIM_DIR) + "/ibgw-sim",
                                     "--scenario",
                                     options_.scenario,
                                     "--port",
                                     "0",
                                     "--log",
                                     log_path_};
    for (const auto& f : options_.fail) args.insert(args.end(), {"--fail", f});
    if (options_.server_version)
      args.insert(args.end(), {"--server-version", std::to_string(options_.server_version)});
    if (options_.answer_version)
      args.insert(args.end(), {"--answer-version", std::to_string(options_.answer_version)});

    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
      error_ = "fork failed";
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];

    // The first line of standard output is the port number.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[64];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    try {
      port_ = std::stoi(line);
    } catch (...) {
      port_ = 0;
    }
    if (port_ <= 0) {
      error_ = "simulator did not report a port; stderr: " + stderr_text();
      stop();
    }
  }

  GatewaySimOptions options_;
  std::string dir_, log_path_, stderr_path_, error_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

}  // namespace larkdesk::test
