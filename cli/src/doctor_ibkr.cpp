// The Interactive Brokers checks of `doctor`: the steps of the adapter's connect, each told
// apart, up to the live-account guard. Nothing is requested beyond the managed accounts.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "doctor_steps.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/ibkr.hpp"
#include "live_account_guard.hpp"
#include "tws/client.hpp"
#include "tws/socket.hpp"

namespace larkdesk::cli {

namespace {

/// Managed accounts listed by name; more are counted.
constexpr std::size_t kAccountsShown = 10;

constexpr const char* kRefusedHint =
    "nothing listens on that port: start TWS or IB Gateway and set gateway_address to its API "
    "port (standard: 4001 IB Gateway live, 4002 IB Gateway paper, 7496 TWS live, 7497 TWS "
    "paper); in its API settings, turn on \"Enable ActiveX and Socket Clients\"";
// Serves two steps: a tcp failure with cause Closed, and any handshake failure that has no more
// specific branch.
constexpr const char* kClosedHint =
    "the gateway turned the connection away: in its API settings, turn on \"Enable ActiveX and "
    "Socket Clients\", and add this machine to the Trusted IPs (or allow connections from "
    "localhost)";
// Used when connect times out; by then the tcp step has shown that the port accepts connections.
constexpr const char* kSilentHint =
    "the gateway accepted the connection but does not answer: another API session, an "
    "unanswered \"accept incoming connection\" dialog or a logged-out IB Gateway may hold it; "
    "log in to IB Gateway, or restart it";

}  // namespace

// Each failed step returns at once, so a run reports at most one failure here and later steps can
// rely on the earlier ones.
void check_ibkr(const Config& config, Clock& clock, DoctorReport& report) {
  const std::string address = config.broker.address();

  // The address, then whether anything listens there.
  auto parsed = tws::parse_gateway_address(address);
  if (!parsed) {
    report.fail("tcp", parsed.error().text(),
                "gateway_address is host:port, for instance 127.0.0.1:4002");
    return;
  }
  // This connection only shows that something listens. It is closed again without any exchange,
  // and TwsClient::connect below is given the address, not this descriptor.
  auto fd = tws::connect_socket(*parsed, kStepLimit, clock);
  if (!fd) {
    const Error& e = fd.error();
    // Only refused and closed connections have a hint of their own; every other cause gets the
    // advice on host and firewall.
    const char* hint = e.cause() == ErrorCause::Refused  ? kRefusedHint
                       : e.cause() == ErrorCause::Closed ? kClosedHint
                                                         : "check the host of gateway_address "
                                                           "and that a firewall lets it through";
    report.fail("tcp", address + ": " + e.text(), hint);
    return;
  }
  ::close(*fd);
  report.ok("tcp", address + " accepts connections");

  // The handshake, the version and the client id are one exchange of the client's connect;
  // its failure says which of them went wrong.
  const int client_id = config.broker.client_id.value_or(ibkr::kDefaultClientId);
  const std::string id_text = std::to_string(client_id);
  tws::TwsTimeouts timeouts;
  timeouts.connect = kStepLimit;
  timeouts.clock = &clock;
  const std::string supported =
      std::to_string(tws::kMinServerVersion) + " to " + std::to_string(tws::kMaxServerVersion);
  const auto started = clock.now();
  auto client = tws::TwsClient::connect(address, client_id, timeouts);
  if (!client) {
    const Error& e = client.error();
    const std::string_view text = e.text();
    // Judging the server version takes an answer from the gateway, so the handshake is reported as
    // passed before the failure.
    if (e.cause() == ErrorCause::Unsupported) {
      report.ok("handshake", "answered");
      report.fail(
          "server version", std::string(text),
          "update TWS or IB Gateway to a release that speaks API server versions " + supported);
    } else if (e.cause() == ErrorCause::InUse) {
      // The id is refused after the version was accepted, so both earlier steps count as passed.
      // There is no client to ask for the exact version, so only the range is given.
      report.ok("handshake", "answered");
      report.ok("server version", "within " + supported);
      report.fail("client id", id_text + " refused: " + std::string(text),
                  "another API session uses this id: pick another client_id under [broker]");
    } else if (e.cause() == ErrorCause::TimedOut) {
      report.fail("handshake", "no answer within " + ms_text(kStepLimit) + ": " + std::string(text),
                  kSilentHint);
    } else {
      report.fail("handshake", std::string(text), kClosedHint);
    }
    return;
  }
  // Covers the whole connect call, with the fraction cut off: 12.9 ms is reported as 12 ms.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
  report.ok("handshake", "answered in " + ms_text(took));
  report.ok("server version",
            std::to_string((*client)->server_version()) + " (supported: " + supported + ")");
  report.ok("client id", id_text + " accepted");

  // The accounts this login manages; the session works on one of them.
  auto managed = (*client)->managed_accounts();
  if (!managed) {
    report.fail("managed accounts", managed.error().text(),
                "the gateway did not list its accounts: check that it is logged in and "
                "connected to IB");
    return;
  }
  // An empty list is a successful answer, so it needs its own check; front() below would be
  // undefined on it.
  if (managed->empty()) {
    report.fail("managed accounts", "none listed",
                "the login manages no account: log in to IB Gateway or TWS with a trading login");
    return;
  }
  report.ok("managed accounts", listed_text(*managed, kAccountsShown));

  // The account connect chooses, and whether the live-account guard lets it through.
  std::string chosen = managed->front();
  // Stays empty when no id is configured or the configured one is managed; otherwise the first
  // managed account stays chosen and this text marks the mismatch.
  std::string note;
  if (config.account.id) {
    if (std::find(managed->begin(), managed->end(), *config.account.id) != managed->end())
      chosen = *config.account.id;
    else
      note = "configured " + *config.account.id + " is not managed by this login; ";
  }
  const Account account = ibkr::account_from_ibkr(chosen);
  // An account whose kind is unknown is worded as live. The guard is given the account itself, not
  // this value.
  const bool paper = account.paper.value_or(false);
  if (!check_live_account(account, config.account.allow_live)) {
    report.fail("account", note + chosen + " is a live account and allow_live is false",
                "commands refuse live accounts: choose a paper account (DU...) with id under "
                "[account], or set allow_live = true there");
    return;
  }
  const std::string kind = paper ? "paper" : "live, allowed by allow_live";
  // With DU1 configured and only the paper account DU2 managed, the line reads "configured DU1 is
  // not managed by this login; using DU2 (paper)". A warning leaves the exit status alone, and the
  // return keeps the account from being reported again as ok.
  if (!note.empty()) {
    report.warn("account", note + "using " + chosen + " (" + kind + ")",
                "set id under [account] to one of the managed accounts");
    return;
  }
  report.ok("account", chosen + " (" + kind + ")");
}

}  // namespace larkdesk::cli
