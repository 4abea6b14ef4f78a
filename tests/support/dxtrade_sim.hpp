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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_certs.hpp"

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

class DxtradeSim {
 public:
  /// Starts the simulator on port 0 and waits (up to 10 s) for the port on its first stdout
  /// line. On failure running() is false and error() says why; the process is gone.
  explicit DxtradeSim(DxtradeSimOptions options) : options_(std::move(options)) { start(); }
  /// Plain HTTP with the given scenario file and no failure switch.
  explicit DxtradeSim(const std::string& scenario_file) : DxtradeSim(DxtradeSimOptions(scenario_file)) {}
  DxtradeSim(const DxtradeSim&) = delete;
  DxtradeSim& operator=(const DxtradeSim&) = delete;
  ~DxtradeSim() {
    stop();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  bool running() const { return pid_ > 0 && port_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  bool tls() const { return !options_.tls_cert.empty(); }

  /// "http://HOST:PORT" or, with TLS, "https://HOST:PORT"; no trailing slash.
  std::string base_url(const std::string& host = "127.0.0.1") const {
    return std::string(tls() ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }
  const std::string& log_path() const { return log_path_; }
  /// What the simulator wrote to standard error so far (diagnostics when a test fails).
  std::string stderr_text() const { return read_file(stderr_path_); }

  /// Every request-log line so far, parsed; a line that does not parse is skipped.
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

  /// Polls the log until `pred(lines)` holds or `timeout` passes; returns whether it held.
  template <typename Pred>
  bool wait_for_log(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (pred(log_lines())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  /// Sends SIGTERM to the process and reaps it (SIGKILL after 5 s). Idempotent.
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
    dir_ = make_temp_dir("larkdesk-sim");
    if (dir_.empty()) {
      error_ = "cannot make a temporary directory";
      return;
    }
    log_path_ = dir_ + "/requests.jsonl";
    stderr_path_ = dir_ + "/stderr.txt";
    std::vector<std::string> args = {sim_binary(), "--scenario", options_.scenario, "--port", "0",
                                     "--log", log_path_};
    if (!options_.tls_cert.empty()) {
      args.insert(args.end(), {"--tls-cert", options_.tls_cert, "--tls-key", options_.tls_key});
    }
    for (const auto& f : options_.fail) args.insert(args.end(), {"--fail", f});
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());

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

  DxtradeSimOptions options_;
  std::string dir_, log_path_, stderr_path_, error_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

}  // namespace larkdesk::test
