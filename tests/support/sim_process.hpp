#pragma once
// One simulator process for a test: a real simulator binary started on port 0 with a JSON-lines
// log in a temporary directory, and stopped by process id. Header-only; for tests only. The
// simulators (DxtradeSim, GatewaySim) build their command lines on top of it.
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

class SimProcess {
 public:
  /// Runs `binary --scenario SCENARIO --port 0 --log LOG ARGS...` and waits (up to 10 s) for
  /// the port on its first stdout line. On failure running() is false and error() says why;
  /// the process is gone.
  SimProcess(const std::string& binary, const std::string& scenario,
             const std::vector<std::string>& args) {
    start(binary, scenario, args);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() {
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
  const std::string& log_path() const { return log_path_; }
  /// What the simulator wrote to standard error so far (diagnostics when a test fails).
  std::string stderr_text() const { return read_file(stderr_path_); }

  /// Every log line so far, parsed; a line that does not parse is skipped.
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

  void start(const std::string& binary, const std::string& scenario,
             const std::vector<std::string>& extra) {
    dir_ = make_temp_dir("larkdesk-" + std::filesystem::path(binary).filename().string());
    if (dir_.empty()) {
      error_ = "cannot make a temporary directory";
      return;
    }
    log_path_ = dir_ + "/log.jsonl";
    stderr_path_ = dir_ + "/stderr.txt";
    std::vector<std::string> args = {binary, "--scenario", scenario, "--port",
                                     "0",    "--log",      log_path_};
    args.insert(args.end(), extra.begin(), extra.end());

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

  std::string dir_, log_path_, stderr_path_, error_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

}  // namespace larkdesk::test
