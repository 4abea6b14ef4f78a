#pragma once
// An answer body read as a nlohmann JSON value, for the diagnostics that pick a few fields out of
// an answer.

#include <nlohmann/json.hpp>
#include <string_view>

namespace larkdesk::dxtrade {

/// `body` as JSON; a discarded value when it is not JSON or nests deeper than json::kMaxDepth
/// (nlohmann's copies and dumps recurse, so such a value is never built).
nlohmann::json answer_json(std::string_view body);

}  // namespace larkdesk::dxtrade
