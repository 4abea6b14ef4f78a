// Runs the real larkdesk-cli binary: exit statuses and which stream carries what.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.hpp"
#include "support/gateway_sim.hpp"
#include "support/tcp_trap.hpp"
#include "support/temp_dir.hpp"

namespace {

using larkdesk::test::CliRun;

// GoogleTest builds a new fixture object for each test, so each one starts with its own home
// directory and a configuration file written by one test is not seen by another.
class CliArgs : public ::testing::Test {
 protected:
  /// Runs the binary with `args`; the environment is HOME (this test's directory) only.
  CliRun run(const std::vector<std::string>& args) const {
    larkdesk::test::CliRunOptions options;
    options.home = home.path().string();
    // Variables of the machine that runs the tests could otherwise change the program's behaviour.
    options.inherit_env = false;
    return larkdesk::test::run_cli(args, options);
  }

  larkdesk::testing::TempDir home;
};

TEST_F(CliArgs, NoArgumentsPrintsHelpOnStandardError) {
  CliRun r = run({});
  // Status 2 stands for a command line that cannot be used, in contrast to status 1 for a run that
  // fails. The help goes to standard error here, so a script reading the output gets nothing.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Larkspan Trader CLI"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("order-history"), std::string::npos) << r.err;
}

TEST_F(CliArgs, VersionAndHelpOnStandardOutput) {
  for (const char* arg : {"--version", "-V"}) {
    CliRun v = run({arg});
    EXPECT_EQ(v.status, 0);
    // The whole line is compared, so a new version text has to be entered here as well.
    EXPECT_EQ(v.out, "larkdesk-cli 0.9.315 (3c07d2ae)\n");
    EXPECT_EQ(v.err, "");
  }

  // Help that was asked for is a result: it goes to standard output with status 0, unlike the help
  // shown for missing arguments.
  CliRun h = run({"help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("locate"), std::string::npos);
  EXPECT_EQ(h.err, "");
}

TEST_F(CliArgs, OutputThatCannotBeWrittenFailsTheRun) {
  // Every write past 256 bytes fails, as on a full disk; the help is longer.
  larkdesk::test::CliRunOptions options;
  options.home = home.path().string();
  options.inherit_env = false;
  options.file_size_limit = 256;
  CliRun r = larkdesk::test::run_cli({"help"}, options);
  EXPECT_EQ(r.status, 1);
  // What fits below the limit is still written; the failure concerns the rest and must turn into
  // status 1 instead of a silently shortened text.
  EXPECT_EQ(r.out.size(), 256u);
  EXPECT_EQ(r.err, "Failed to write the output: File too large\n");
}

TEST_F(CliArgs, OutputToAFullDeviceFailsTheRun) {
  // The version alone is answered before the command line is built: its output is checked too.
  for (const char* arg : {"--version", "-V", "help"}) {
    SCOPED_TRACE(arg);
    larkdesk::test::CliRunOptions options;
    options.home = home.path().string();
    options.inherit_env = false;
    // On Linux this device accepts being opened but fails writes with "No space left on device",
    // so the error appears while writing, not when the run starts.
    options.stdout_path = "/dev/full";
    CliRun r = larkdesk::test::run_cli({arg}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write the output: No space left on device\n");
  }
}

// Without a standard output the run fails before it connects anywhere: a socket opened later
// would otherwise take descriptor 1 and receive the report.
TEST_F(CliArgs, ClosedStandardOutputFailsBeforeAnythingIsSent) {
  // Counts the connections it receives, so the test can show that the program never got as far as
  // the gateway.
  larkdesk::test::TcpTrap gateway;
  larkdesk::testing::write_text(home / "c.toml",
                                "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://x\"\n"
                                "gateway_address = \"127.0.0.1:" +
                                    std::to_string(gateway.port()) + "\"\n");
  // The first command needs no gateway; the second would connect to the trap if the closed output
  // were noticed too late.
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        {"-c", (home / "c.toml").string(), "status"}}) {
    SCOPED_TRACE(args.back());
    larkdesk::test::CliRunOptions options;
    options.home = home.path().string();
    options.inherit_env = false;
    // Descriptor 1 is closed before the program starts, which is different from an output that is
    // open but fails on writing.
    options.closed = {1};
    CliRun r = larkdesk::test::run_cli(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write the output: standard output is closed\n");
  }
  EXPECT_EQ(gateway.connections(), 0);
}

// Without a standard error only the progress lines are lost.
TEST_F(CliArgs, ClosedStandardErrorKeepsTheReport) {
  larkdesk::test::GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  larkdesk::testing::write_text(home / "c.toml",
                                "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://x\"\n"
                                "gateway_address = \"" +
                                    sim.address() + "\"\n");
  larkdesk::test::CliRunOptions options;
  options.home = home.path().string();
  options.inherit_env = false;
  options.closed = {2};
  CliRun r = larkdesk::test::run_cli({"-c", (home / "c.toml").string(), "accounts"}, options);
  EXPECT_EQ(r.status, 0);
  // The asterisk marks one account, and the lines without it end in a space. The comparison is
  // exact, so that space belongs to the expected text.
  EXPECT_EQ(r.out,
            "=== Accounts ===\n"
            "  DU1234567 (DU1234567) - Paper  *\n"
            "  DU7654321 (DU7654321) - Paper \n"
            "  U9876543 (U9876543) - Live \n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliArgs, OptionsAfterTheSubcommandAreRejected) {
  // The configuration file is never created. Status 2 instead of 1 therefore shows that the
  // command line was refused before any attempt to load the file. The other tests put the option
  // before the subcommand.
  CliRun r = run({"status", "--config", (home / "c.toml").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

TEST_F(CliArgs, LocateWithoutSubcommandShowsItsHelp) {
  CliRun r = run({"locate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("destinations"), std::string::npos) << r.err;
}

TEST_F(CliArgs, MissingConfigFile) {
  std::string path = (home / "missing.toml").string();
  CliRun r = run({"--config", path, "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Just the beginning is fixed, up to and including the path; text may follow it.
  EXPECT_EQ(r.err.rfind("Error loading config: config error: Config file not found: " + path, 0),
            0u)
      << r.err;
}

TEST_F(CliArgs, UnknownBrokerOverride) {
  larkdesk::testing::write_text(
      home / "c.toml", "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:9\"\n");
  // The override is compared with regard to case: "ibkr" is a known name but "IBKR" is not.
  CliRun r = run({"-c", (home / "c.toml").string(), "-b", "IBKR", "status"});
  EXPECT_EQ(r.status, 1);
  // This is all of standard error, with no "Connecting to" line, so the name is checked before a
  // connection is tried.
  EXPECT_EQ(r.err, "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n");
}

// Without gateway_address and client_id the defaults are used; no gateway listens there here.
TEST_F(CliArgs, InteractiveBrokersDefaultsFailToConnect) {
  larkdesk::testing::write_text(home / "c.toml",
                                "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://x\"\n");
  CliRun r = run({"-c", (home / "c.toml").string(), "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Progress and failure both go to standard error. The comparison stops after the colon because
  // the reason that follows comes from the failed connection attempt.
  EXPECT_EQ(r.err.rfind("Connecting to 127.0.0.1:4002 (Ibkr)...\n"
                        "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n"
                        "Connection failed: config error: Failed to connect to TWS/Gateway at "
                        "127.0.0.1:4002 (client_id=2001): ",
                        0),
            0u)
      << r.err;
}

}  // namespace
