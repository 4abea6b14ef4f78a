// `larkdesk-cli doctor` against the simulators: a healthy platform or gateway gives every check
// ok and exit status 0; each failure switch, a closed port, an untrusted certificate and a
// machine without a desktop session fail the step they break, with its hint, and exit 1.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_run.hpp"
#include "support/closed_port.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/gateway_sim.hpp"
#include "support/private_keyring.hpp"
#include "support/test_certs.hpp"

// A namespace of its own: the end-to-end files compile in batches.
namespace doctor_cli {
namespace {

using larkdesk::test::CliRun;
using larkdesk::test::DxtradeSim;
using larkdesk::test::DxtradeSimOptions;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;

/// The verdict and step of every check line ("ok tcp", "FAIL login"), hint lines left out.
std::vector<std::string> checks(const std::string& out) {
  // The results keep the order of the output, so comparing them with an expected list also checks
  // where the run stopped.
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a newline is still taken; `at` then moves past the end of the text and
    // the loop finishes.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("      hint: ", 0) == 0) continue;
    const std::size_t word_end = line.find(' ');
    const std::size_t colon = line.find(':');
    if (word_end == std::string::npos || colon == std::string::npos) {
      // An unexpected line is kept in the result instead of skipped, so the comparison fails and
      // shows it.
      found.push_back("unreadable line: " + line);
      continue;
    }
    // Skips the padding after the verdict and reads up to the first colon, so step names may
    // contain spaces: "ok    session bus: found" becomes "ok session bus".
    std::size_t step = line.find_first_not_of(' ', word_end);
    found.push_back(line.substr(0, word_end) + " " + line.substr(step, colon - step));
  }
  return found;
}

/// The hint that follows the line of `step`, or the empty text.
std::string hint_of(const std::string& out, const std::string& step) {
  // The two spaces in front keep the search from matching a longer step name that merely ends in
  // `step`, and they require that much padding after the verdict.
  std::size_t line = out.find("  " + step + ": ");
  if (line == std::string::npos) return {};
  std::size_t next = out.find('\n', line);
  // The hint must be on the very next line. Its prefix is 12 characters long, six spaces and
  // "hint: ", so a hint further down, which belongs to another step, is not returned.
  if (next == std::string::npos || out.compare(next + 1, 12, "      hint: ") != 0) return {};
  std::size_t end = out.find('\n', next + 1);
  // The text begins 13 characters after the newline at `next`: one for the newline and 12 for the
  // prefix. With the newline at 40 it starts at 53. If no further newline exists, the oversized
  // count makes substr take the rest.
  return out.substr(next + 13, end - next - 13);
}

// Both streams are searched because the report and the diagnostics could each repeat a value. The
// user name and password are the ones that dxtrade_config writes.
void expect_no_secrets(const CliRun& r) {
  for (const char* secret : {"s3cret pass", "alice", "tok-123", "sess1", "page1", "auth1"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " in\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in\n" << r.err;
  }
}

// Leaving out the credentials produces a configuration that loads but has no login entries, which
// is what the credentials check has to find. The parentheses around the choice are needed because
// + binds more tightly than ?:.
std::string dxtrade_config(const std::string& base_url, bool with_credentials = true) {
  return "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + base_url + "\"\n" +
         (with_credentials ? "username = \"alice\"\npassword = \"s3cret pass\"\n" : "");
}

// The seven checks that come before TLS, in the order of the output. A case that gets as far as
// the server starts with all of them.
const std::vector<std::string> kSecretStoreOk = {"ok config",      "ok session bus",  "ok keyring",
                                                 "ok credentials", "ok base address", "ok dns",
                                                 "ok tcp"};

// Copies the common list before appending, so the cases do not affect one another.
std::vector<std::string> secret_store_ok_then(std::vector<std::string> rest) {
  std::vector<std::string> all = kSecretStoreOk;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

class DoctorDxtrade : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // the keyring and the certificates without checking them again.
    ASSERT_TRUE(keyring_.ok()) << keyring_.error();
    certs_ = larkdesk::test::make_test_certs();
    // The second set serves two purposes: its server certificate names a different host, and its
    // CA is one that did not sign the first set.
    other_host_ = larkdesk::test::make_test_certs("DNS:other.example");
    ASSERT_TRUE(certs_ && other_host_) << "openssl failed";
  }
  larkdesk::testing::PrivateKeyring keyring_;
  std::optional<larkdesk::test::TestCerts> certs_, other_host_;
};

TEST_F(DoctorDxtrade, EachStepAgainstTheSimulator) {
  // Describes the relation between the server's certificate and the CA file given to the program.
  // None means plain HTTP, for which the tls check is still listed as ok.
  enum class Tls { None, Trusted, Untrusted, OtherHost };
  struct Case {
    const char* name;
    std::vector<std::string> fail;
    Tls tls;
    std::vector<std::string> expected;
    const char* hint_step;  // a failing step whose hint must mention `hint_text`
    const char* hint_text;
  };
  // An expected list ends at the first failure, since later checks depend on it. The missing CSRF
  // token is the exception: the checks after it still appear.
  const Case cases[] = {
      {"healthy",
       {},
       Tls::None,
       secret_store_ok_then(
           {"ok tls", "ok login page", "ok csrf token", "ok login", "ok push channel", "ok clock"}),
       nullptr,
       nullptr},
      // The test certificates live two days: close enough to their end for a warning.
      {"healthy over TLS",
       {},
       Tls::Trusted,
       secret_store_ok_then({"warn tls", "ok login page", "ok csrf token", "ok login",
                             "ok push channel", "ok clock"}),
       "tls",
       "renew its certificate"},
      {"untrusted CA",
       {},
       Tls::Untrusted,
       secret_store_ok_then({"FAIL tls"}),
       "tls",
       "SSL_CERT_FILE"},
      {"certificate for another host",
       {},
       Tls::OtherHost,
       secret_store_ok_then({"FAIL tls"}),
       "tls",
       "host of base_url"},
      {"login refused",
       {"login-unsuccessful"},
       Tls::None,
       secret_store_ok_then({"ok tls", "ok login page", "ok csrf token", "FAIL login"}),
       "login",
       "username and password under [broker]"},
      {"login 401",
       {"login-401"},
       Tls::None,
       secret_store_ok_then({"ok tls", "ok login page", "ok csrf token", "FAIL login"}),
       nullptr,
       nullptr},
      // A page without the token fails its check, and the later checks still run.
      {"no CSRF token",
       {"no-csrf"},
       Tls::None,
       secret_store_ok_then({"ok tls", "ok login page", "FAIL csrf token", "ok login",
                             "ok push channel", "ok clock"}),
       "csrf token",
       "base_url"},
      {"silent push channel",
       {"ws-silent"},
       Tls::None,
       secret_store_ok_then(
           {"ok tls", "ok login page", "ok csrf token", "ok login", "FAIL push channel"}),
       "push channel",
       "sends no snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own simulator, so failure switches and recorded requests do not carry
    // over.
    DxtradeSimOptions options(larkdesk::test::sim_scenario("test.json"));
    for (const auto& f : c.fail) options.with_fail(f);
    // OtherHost serves the certificate with the wrong name; Trusted and Untrusted serve the same
    // one and differ just in the CA file set below.
    if (c.tls == Tls::OtherHost)
      options.with_tls(other_host_->server_cert, other_host_->server_key);
    else if (c.tls != Tls::None)
      options.with_tls(certs_->server_cert, certs_->server_key);
    DxtradeSim sim(options);
    ASSERT_TRUE(sim.running()) << sim.error();
    std::map<std::string, std::string> env;
    // Untrusted is given the CA of the other set, so the certificate's signer is unknown to the
    // program.
    if (c.tls == Tls::Trusted || c.tls == Tls::Untrusted)
      env["SSL_CERT_FILE"] = c.tls == Tls::Trusted ? certs_->ca_cert : other_host_->ca_cert;
    // Here the CA matches the certificate, so the host name is the one thing left that can fail,
    // and the hint must speak of that and not of the CA file.
    if (c.tls == Tls::OtherHost) env["SSL_CERT_FILE"] = other_host_->ca_cert;
    larkdesk::test::CliHome home(dxtrade_config(sim.base_url()));

    CliRun r = home.run({"doctor"}, env);
    EXPECT_EQ(checks(r.out), c.expected) << r.out;
    // The exit status follows from the list: one FAIL makes it 1, while a warning, as in the
    // healthy case over TLS, leaves it at 0.
    const bool failed = std::find_if(c.expected.begin(), c.expected.end(), [](const auto& s) {
                          return s.rfind("FAIL", 0) == 0;
                        }) != c.expected.end();
    EXPECT_EQ(r.status, failed ? 1 : 0) << r.out << r.err;
    // Cases with null pointers have no hint to check. In the healthy TLS case the hint belongs to
    // a warning, so hints are not tied to failures.
    if (c.hint_step) {
      EXPECT_NE(hint_of(r.out, c.hint_step).find(c.hint_text), std::string::npos) << r.out;
    }
    expect_no_secrets(r);
    // Nothing but the login page, the login and the push channel's upgrade was requested.
    for (const auto& req : sim.http_requests()) {
      // The push channel's address carries a query and is therefore compared by its beginning; the
      // other targets must match completely.
      const std::string target = req["target"];
      EXPECT_TRUE(target == "/" || target == "/login" || target == "/api/auth/login" ||
                  target.rfind("/client/connector?", 0) == 0)
          << target;
    }
    // The diagnosis opens the push channel to listen and must not send text messages over it.
    EXPECT_TRUE(sim.ws_frames("text").empty());
  }
}

TEST_F(DoctorDxtrade, ClosedPortFailsTheTcpStep) {
  // The address is well formed and numeric, so the address and dns checks pass and the refused
  // connection is the first thing to fail.
  larkdesk::test::CliHome home(
      dxtrade_config("http://127.0.0.1:" + std::to_string(larkdesk::test::closed_port())));
  CliRun r = home.run({"doctor"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(checks(r.out),
            std::vector<std::string>({"ok config", "ok session bus", "ok keyring", "ok credentials",
                                      "ok base address", "ok dns", "FAIL tcp"}))
      << r.out;
  EXPECT_NE(hint_of(r.out, "tcp").find("nothing listens on that port"), std::string::npos) << r.out;
}

// Without a desktop session's bus or keyring, the hint names the README section that says how
// to run one.
TEST(DoctorNoDesktop, BusKeyringAndEntries) {
  // Provides a directory without a bus socket in it; it is shared by the cases and outlives the
  // loop.
  larkdesk::testing::TempDir dir;
  struct Case {
    const char* name;
    // An empty value means that not even a bus is started, which differs from BusOnly, where the
    // bus runs without a keyring on it.
    std::optional<larkdesk::testing::PrivateKeyring::Mode> keyring;
    bool with_credentials;
    std::vector<std::string> expected;
    const char* failing;
    const char* hint_text;
  };
  // Each case gets one check further than the one before: bus, then keyring, then credentials.
  const Case cases[] = {
      {"no session bus",
       std::nullopt,
       true,
       {"ok config", "FAIL session bus"},
       "session bus",
       "\"Running without a desktop session\""},
      {"a bus without a keyring",
       larkdesk::testing::PrivateKeyring::Mode::BusOnly,
       true,
       {"ok config", "ok session bus", "FAIL keyring"},
       "keyring",
       "\"Running without a desktop session\""},
      {"a keyring without the entries",
       larkdesk::testing::PrivateKeyring::Mode::WithKeyring,
       false,
       {"ok config", "ok session bus", "ok keyring", "FAIL credentials"},
       "credentials",
       "username and password under [broker]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the bus of one case is shut down before the next case
    // starts.
    std::optional<larkdesk::testing::PrivateKeyring> keyring;
    std::map<std::string, std::string> env;
    if (c.keyring) {
      keyring.emplace(*c.keyring);
      ASSERT_TRUE(keyring->ok()) << keyring->error();
    } else {
      // A bus address where nothing listens, and no per-user bus to fall back on.
      env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
      env["XDG_RUNTIME_DIR"] = dir.path().string();
    }
    // Nothing has to listen at this address, because all three cases stop before the tcp check.
    larkdesk::test::CliHome home(dxtrade_config("http://127.0.0.1:9", c.with_credentials));
    CliRun r = home.run({"doctor"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(checks(r.out), c.expected) << r.out;
    EXPECT_NE(hint_of(r.out, c.failing).find(c.hint_text), std::string::npos) << r.out;
    expect_no_secrets(r);
  }
}

// The [account] table comes last so that `account_lines` can be appended to it. Left empty, it
// gives a table without keys, and the account is chosen without a configured id.
std::string ibkr_config(const std::string& address, const std::string& account_lines = "") {
  return "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:9\"\n"
         "gateway_address = \"" +
         address + "\"\nclient_id = 41\n\n[account]\n" + account_lines;
}

TEST(DoctorIbkr, EachStepAgainstTheSimulator) {
  // The six checks that pass before an account is judged. Cases about the account share them and
  // differ in the last entry.
  const std::vector<std::string> kReady = {"ok config",    "ok tcp",
                                           "ok handshake", "ok server version",
                                           "ok client id", "ok managed accounts"};
  auto ready_then = [&](const char* last) {
    std::vector<std::string> all = kReady;
    all.push_back(last);
    return all;
  };
  struct Case {
    const char* name;
    GatewaySimOptions sim;
    std::string account_lines;
    std::vector<std::string> expected;
    int status;
    // The step whose hint is examined. It can be a warning as well, as in the case of the
    // unmanaged account, which ends with status 0.
    const char* failing;
    const char* hint_text;
    // The same fault seen one step earlier (a reset can arrive before the connect completes).
    std::vector<std::string> or_expected = {};
    // The step that carries the hint when the alternative list applies; the hint text itself is
    // the same for both.
    const char* or_failing = nullptr;
  };
  // The account cases differ in the outcome for the same gateway: an unknown id is a warning with
  // status 0, while a managed live account fails unless allow_live is set. Server version 150 lies
  // below the range 164 to 176 named in the hint.
  const Case cases[] = {
      {"healthy", {}, "", ready_then("ok account"), 0, nullptr, nullptr},
      {"a live account allowed",
       {},
       "id = \"U9876543\"\nallow_live = true\n",
       ready_then("ok account"),
       0,
       nullptr,
       nullptr},
      {"an unmanaged account stands in",
       {},
       "id = \"DU0000000\"\n",
       ready_then("warn account"),
       0,
       "account",
       "one of the managed accounts"},
      {"a live account refused",
       {},
       "id = \"U9876543\"\n",
       ready_then("FAIL account"),
       1,
       "account",
       "allow_live = true"},
      {"connection reset",
       GatewaySimOptions().with_fail("refuse-connection"),
       "",
       {"ok config", "ok tcp", "FAIL handshake"},
       1,
       "handshake",
       "Enable ActiveX and Socket Clients",
       {"ok config", "FAIL tcp"},
       "tcp"},
      {"silent handshake",
       GatewaySimOptions().with_fail("silent-handshake"),
       "",
       {"ok config", "ok tcp", "FAIL handshake"},
       1,
       "handshake",
       "logged-out IB Gateway"},
      {"old server version",
       GatewaySimOptions().with_server_version(150),
       "",
       {"ok config", "ok tcp", "ok handshake", "FAIL server version"},
       1,
       "server version",
       "164 to 176"},
      {"client id in use",
       GatewaySimOptions().with_fail("duplicate-client-id"),
       "",
       {"ok config", "ok tcp", "ok handshake", "ok server version", "FAIL client id"},
       1,
       "client id",
       "pick another client_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(c.sim);
    ASSERT_TRUE(sim.running()) << sim.error();
    larkdesk::test::CliHome home(ibkr_config(sim.address(), c.account_lines));
    CliRun r = home.run({"doctor"});
    // The alternative counts when the output matches it completely. In other cases the comparison
    // is made with `expected`, so a mismatch is reported against the usual outcome.
    const bool earlier = !c.or_expected.empty() && checks(r.out) == c.or_expected;
    EXPECT_EQ(checks(r.out), earlier ? c.or_expected : c.expected) << r.out;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.failing) {
      // The hint is looked up under the step that failed in this run, since the reset may show in
      // tcp or in handshake.
      EXPECT_NE(hint_of(r.out, earlier ? c.or_failing : c.failing).find(c.hint_text),
                std::string::npos)
          << r.out;
    }
    // Only the handshake and the accounts were asked for: no order, no snapshot.
    for (int id : sim.message_ids()) EXPECT_TRUE(id == 71 || id == 17) << id;
  }
}

TEST(DoctorIbkr, ClosedPortNamesTheStandardPortsAndTheApiSetting) {
  const std::string address = "127.0.0.1:" + std::to_string(larkdesk::test::closed_port());
  larkdesk::test::CliHome home(ibkr_config(address));
  CliRun r = home.run({"doctor"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(checks(r.out), std::vector<std::string>({"ok config", "FAIL tcp"})) << r.out;
  const std::string hint = hint_of(r.out, "tcp");
  // The configured port is an arbitrary closed one, so the standard ports in the hint cannot come
  // from the configuration.
  for (const char* text : {"nothing listens on that port", "4001", "4002", "7496", "7497",
                           "\"Enable ActiveX and Socket Clients\""})
    EXPECT_NE(hint.find(text), std::string::npos) << text << " in " << hint;
  // A failed check is part of the report on standard output; it is not written to standard error
  // as well.
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace doctor_cli
