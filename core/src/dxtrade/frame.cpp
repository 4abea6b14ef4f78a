#include "dxtrade/frame.hpp"

namespace larkdesk::dxtrade {

AtmosphereFrame parse_atmosphere_frame(std::string_view) { return {}; }
bool is_tracking_id(std::string_view) { return false; }

}  // namespace larkdesk::dxtrade
