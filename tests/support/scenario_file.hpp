#pragma once
// A simulator scenario file with changes, written into a temporary directory of its own that is
// removed with the object. Header-only; for tests only.
//
//   larkdesk::test::ScenarioFile none(larkdesk::test::gateway_scenario(),
//                                     [](nlohmann::json& j) { j["positions"] = {}; });
//   GatewaySim sim(GatewaySimOptions().with_scenario(none.path));

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.hpp"

namespace larkdesk::test {

struct ScenarioFile {
  /// Reads the scenario `source` (JSON), applies `change` and writes the result to `path`.
  ScenarioFile(const std::string& source, const std::function<void(nlohmann::json&)>& change) {
    std::ifstream in(source);
    nlohmann::json j = nlohmann::json::parse(in);
    change(j);
    larkdesk::testing::write_text(path, j.dump());
  }

  larkdesk::testing::TempDir dir;
  std::string path = (dir / "scenario.json").string();
};

}  // namespace larkdesk::test
