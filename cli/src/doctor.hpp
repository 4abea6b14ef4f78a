#pragma once
// `doctor`: walks the steps a command takes (the configuration, then the chosen broker's
// credentials, network, login and push channel, or its gateway handshake and accounts) and
// reports each on standard output, one line per check (doctor_report.hpp). It never prints a
// secret, never sends an order and changes nothing at the broker. It stops at the first failure
// after which the later checks would say nothing, as the command itself would stop there.
// Main thread only.

#include <optional>
#include <ostream>
#include <string>

#include "clock.hpp"
#include "secret_store.hpp"

namespace larkdesk::cli {

/// Runs the checks with the configuration at `config_path` (the default path when absent), the
/// broker type `broker` overrides ("dxtrade" or "ibkr") and `store` for the credentials. Returns
/// 0 when every check passed (warnings included), 1 when one failed. Lines go to `out`; `err`
/// gets only the warnings of loading the configuration. The calendar time is read on `clock`.
int run_doctor(const std::optional<std::string>& config_path,
               const std::optional<std::string>& broker, SecretStore& store, Clock& clock,
               std::ostream& out, std::ostream& err);

}  // namespace larkdesk::cli
