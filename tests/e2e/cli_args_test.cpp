// Runs the real larkdesk-cli binary: exit statuses and which stream carries what.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string cli_binary() { return std::string(LARKDESK_BINARY_DIR) + "/cli/larkdesk-cli"; }

/// Runs the binary with `args` and HOME set to `home`; standard output and error go to files.
RunResult run_cli(const std::vector<std::string>& args, const std::string& home) {
  larkdesk::testing::TempDir io;
  std::string out_path = (io / "out").string(), err_path = (io / "err").string();
  std::vector<std::string> argv_s = {cli_binary()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_env = "HOME=" + home;
  std::vector<char*> envp = {home_env.data(), nullptr};

  RunResult r;
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = larkdesk::testing::read_text(out_path);
  r.err = larkdesk::testing::read_text(err_path);
  return r;
}

class CliArgs : public ::testing::Test {
 protected:
  larkdesk::testing::TempDir home;
};

TEST_F(CliArgs, NoArgumentsPrintsHelpOnStandardError) {
  RunResult r = run_cli({}, home.path().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Larkspan Trader CLI"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("order-history"), std::string::npos) << r.err;
}

TEST_F(CliArgs, VersionAndHelpOnStandardOutput) {
  RunResult v = run_cli({"--version"}, home.path().string());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "larkdesk-cli 0.9.315 (3c07d2ae)\n");
  EXPECT_EQ(v.err, "");

  RunResult h = run_cli({"help"}, home.path().string());
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("locate"), std::string::npos);
  EXPECT_EQ(h.err, "");
}

TEST_F(CliArgs, OptionsAfterTheSubcommandAreRejected) {
  RunResult r = run_cli({"status", "--config", (home / "c.toml").string()}, home.path().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

TEST_F(CliArgs, LocateWithoutSubcommandShowsItsHelp) {
  RunResult r = run_cli({"locate"}, home.path().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("destinations"), std::string::npos) << r.err;
}

TEST_F(CliArgs, MissingConfigFile) {
  std::string path = (home / "missing.toml").string();
  RunResult r = run_cli({"--config", path, "status"}, home.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error loading config: config error: Config file not found: " + path, 0),
            0u)
      << r.err;
}

TEST_F(CliArgs, UnknownBrokerOverride) {
  larkdesk::testing::write_text(
      home / "c.toml", "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:9\"\n");
  RunResult r =
      run_cli({"-c", (home / "c.toml").string(), "-b", "IBKR", "status"}, home.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n");
}

// Without gateway_address and client_id the defaults are used; no gateway listens there here.
TEST_F(CliArgs, InteractiveBrokersDefaultsFailToConnect) {
  larkdesk::testing::write_text(home / "c.toml",
                                "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://x\"\n");
  RunResult r = run_cli({"-c", (home / "c.toml").string(), "status"}, home.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Connecting to http://x (Ibkr)...\n"
                        "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n"
                        "Connection failed: config error: Failed to connect to TWS/Gateway at "
                        "127.0.0.1:4002 (client_id=2001): ",
                        0),
            0u)
      << r.err;
}

}  // namespace
