/*
 * Reports a login as successful only when "loginInfoTO.successful" is boolean true; a missing or
 * differently typed value counts as failure.
 */
#include "dxtrade/login_answer.hpp"

namespace larkdesk::dxtrade {

bool login_succeeded(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return false;
  auto info = answer.find("loginInfoTO");
  if (info == answer.end() || !info->is_object()) return false;
  auto ok = info->find("successful");
  return ok != info->end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace larkdesk::dxtrade
