/*
 * Runs the `doctor` checks in order: it loads the configuration, applies the broker override, then
 * hands over to the checks of the chosen broker. Results are gathered in one DoctorReport, which
 * also yields the exit status on every way out. A configuration that does not load or an unknown
 * broker name ends the run before any broker check.
 */
#include "doctor.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "config.hpp"
#include "doctor_report.hpp"
#include "doctor_steps.hpp"

namespace larkdesk::cli {

int run_doctor(const std::optional<std::string>& config_path,
               const std::optional<std::string>& broker, SecretStore& store, Clock& clock,
               std::ostream& out, std::ostream& err) {
  DoctorReport report(out);

  // The configuration, loaded as every command loads it (file credentials move to the store).
  std::optional<std::filesystem::path> path;
  if (config_path) path = std::filesystem::path(*config_path);
  std::vector<std::string> warnings;
  Result<Config> loaded = Config::load(path, store, warnings);
  // Printed before the result is looked at, so the warnings appear even when loading failed.
  for (const std::string& w : warnings) err << w << "\n";
  if (!loaded) {
    report.fail("config", loaded.error().text(),
                "every command reads this file: copy config.example.toml there and fill in "
                "[broker], or name another file with --config");
    return report.exit_status();
  }
  Config config = std::move(*loaded);
  if (broker) {
    std::optional<BrokerType> named = broker_type_named(*broker);
    if (!named) {
      report.fail("config", "unknown broker type '" + *broker + "' (expected: dxtrade, ibkr)",
                  "--broker takes dxtrade or ibkr, in lower case");
      return report.exit_status();
    }
    config.broker.broker_type = *named;
  }
  std::string shown = path ? path->string() : default_config_path().value_or("").string();
  // Reported only now because an unknown --broker also fails as "config": the check gets one line,
  // either passed or failed.
  report.ok("config", shown + " (" + toml_name(config.broker.broker_type) +
                          (broker ? ", from --broker" : "") + ")");

  // The broker checks return nothing; a failure reaches the exit status through `report`.
  if (config.broker.broker_type == BrokerType::Ibkr)
    check_ibkr(config, clock, report);
  else
    check_dxtrade(config, store, clock, report);
  return report.exit_status();
}

}  // namespace larkdesk::cli
