// The real larkdesk-cli binary against the IB Gateway simulator when the gateway refuses a symbol
// search or an instrument query: the failure is reported, what worked is still printed, and the
// exit status says the command failed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.hpp"
#include "support/gateway_sim.hpp"

namespace {

using larkdesk::test::CliHome;
using larkdesk::test::CliRun;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;

TEST(LookupCli, RefusedQueriesFailTheCommand) {
  struct Case {
    const char* name;
    const char* fail;  // the gateway's failure switch
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a line standard error holds
  } cases[] = {
      {"search refused",
       "error-reply:81",
       {"lookup", "aapl"},
       1,
       "",
       "Symbol search failed for 'AAPL': "},
      {"instrument query refused",
       "error-reply:9",
       {"lookup", "aapl"},
       1,
       "=== AAPL ===\n"
       "Description: APPLE INC\n"
       "Type:        Stock\n"
       "Exchange:    SMART\n",
       "Instrument info failed for 'AAPL': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(GatewaySimOptions().with_fail(c.fail));
    ASSERT_TRUE(sim.running()) << sim.error();
    CliHome home(
        "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:9\"\n"
        "gateway_address = \"" +
        sim.address() + "\"\n\n[account]\n");
    CliRun r = home.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("\n" + c.err), std::string::npos) << r.err;
  }
}

}  // namespace
