#pragma once
// The broker-specific checks of `doctor`, after the configuration has loaded. Each writes its
// lines to the report and returns at the first failure that ends the run. Main thread only.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "clock.hpp"
#include "config.hpp"
#include "doctor_report.hpp"
#include "secret_store.hpp"

namespace larkdesk::cli {

/// The limit of each network step: a platform or gateway that is up answers well within it.
inline constexpr std::chrono::milliseconds kStepLimit{std::chrono::seconds(10)};

/// "250 ms".
inline std::string ms_text(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + " ms";
}

/// The first `shown` of `items` joined by ", ", and how many more there are ("a, b and 3 more").
inline std::string listed_text(const std::vector<std::string>& items, std::size_t shown) {
  std::string listed;
  for (std::size_t i = 0; i < std::min(items.size(), shown); ++i)
    listed += (i ? ", " : "") + items[i];
  if (items.size() > shown) listed += " and " + std::to_string(items.size() - shown) + " more";
  return listed;
}

/// The hint of every check that fails for want of a desktop session (no session bus, a locked
/// or absent keyring): the README section with the commands for a machine without one.
inline constexpr const char* kNoDesktopHint =
    "without a desktop session, start a session bus and an unlocked keyring: see \"Running "
    "without a desktop session\" in the README";

/// Secret store (session bus, keyring, both entries), base address, name resolution, TCP,
/// TLS, login page and CSRF token, login, push channel, clock offset.
void check_dxtrade(const Config& config, SecretStore& store, Clock& clock, DoctorReport& report);

/// TCP to the gateway, handshake, server version, client id, managed accounts, the chosen
/// account and the live-account guard.
void check_ibkr(const Config& config, Clock& clock, DoctorReport& report);

}  // namespace larkdesk::cli
