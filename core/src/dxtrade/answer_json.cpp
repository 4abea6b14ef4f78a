/*
 * Checks nesting before parsing, with exceptions off, so either failure comes back as a discarded
 * value.
 */
#include "answer_json.hpp"

#include "json/text_scan.hpp"

namespace larkdesk::dxtrade {

nlohmann::json answer_json(std::string_view body) {
  if (!json::nesting_within(body)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace larkdesk::dxtrade
