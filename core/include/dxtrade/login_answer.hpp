#pragma once
// The platform's answer to the JSON login. Included by the .cpp files that read it only.

#include <nlohmann/json.hpp>

namespace larkdesk::dxtrade {

/// Whether the answer's "/loginInfoTO/successful" is the literal true.
bool login_succeeded(const nlohmann::ordered_json& answer);

}  // namespace larkdesk::dxtrade
