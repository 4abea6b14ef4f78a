#pragma once
// Runs the real larkdesk-cli binary of the build tree as a child process and collects its exit
// status and both output streams; CliHome is a temporary HOME holding its configuration file.
// Header-only; for tests only.
//
//   larkdesk::test::CliHome home("[broker]\nbroker_type = \"ibkr\"\n...");
//   larkdesk::test::CliRun r = home.run({"status"});
//   EXPECT_EQ(r.status, 0) << r.err;

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace larkdesk::test {

/// What one run of the binary did.
struct CliRun {
  int status = -1;  ///< the exit status; -1 when the process did not exit by itself
  std::string out, err;
};

/// How to run the binary.
struct CliRunOptions {
  std::string home;                        ///< HOME of the run
  std::map<std::string, std::string> env;  ///< further variables, set after HOME
  bool inherit_env = true;                 ///< false: HOME and `env` are the whole environment
  std::optional<rlim_t> file_size_limit;   ///< bytes; every write past it fails, as a full disk
  std::string stdout_path;  ///< standard output goes there (/dev/full, say) when set; out is empty
  std::vector<int> closed;  ///< standard descriptors the binary starts without (1 for `>&-`)
};

inline std::string cli_binary() { return std::string(LARKDESK_BINARY_DIR) + "/cli/larkdesk-cli"; }

/// Runs larkdesk-cli with `args` and waits for it. Standard input is /dev/null; standard output
/// and error go to files that are read back. An inherited environment loses LARKDESK_DEBUG
/// (a test that wants it passes it in `env`).
inline CliRun run_cli(const std::vector<std::string>& args, const CliRunOptions& options) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> env_s;
  if (options.inherit_env) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string_view name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "LARKDESK_DEBUG" || options.env.count(std::string(name)))
        continue;
      env_s.emplace_back(entry);
    }
  }
  env_s.push_back("HOME=" + options.home);
  for (const auto& [k, v] : options.env) env_s.push_back(k + "=" + v);
  std::vector<std::string> argv_s = {cli_binary()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  larkdesk::testing::TempDir io;
  const std::string out_path = (io / "out").string(), err_path = (io / "err").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (options.file_size_limit) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    int in = ::open("/dev/null", O_RDONLY);
    int out = options.stdout_path.empty()
                  ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                  : ::open(options.stdout_path.c_str(), O_WRONLY);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd : options.closed) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  CliRun r;
  int wstatus = 0;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  r.out = larkdesk::testing::read_text(out_path);
  r.err = larkdesk::testing::read_text(err_path);
  return r;
}

/// A temporary HOME holding ~/.config/larkdesk/config.toml with the given text; removed with
/// everything in it.
class CliHome {
 public:
  explicit CliHome(const std::string& config_text) {
    std::filesystem::create_directories(std::filesystem::path(config_path()).parent_path());
    larkdesk::testing::write_text(config_path(), config_text);
  }

  std::string dir() const { return dir_.path().string(); }
  std::string config_path() const { return dir() + "/.config/larkdesk/config.toml"; }

  /// Runs the binary with this HOME and the test's environment (see run_cli).
  CliRun run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {},
             std::optional<rlim_t> file_size_limit = std::nullopt) const {
    CliRunOptions options;
    options.home = dir();
    options.env = env;
    options.file_size_limit = file_size_limit;
    return run_cli(args, options);
  }

 private:
  larkdesk::testing::TempDir dir_;
};

}  // namespace larkdesk::test
