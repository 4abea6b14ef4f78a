#include "dxtrade/frame.hpp"

#include <algorithm>
#include <utility>

namespace larkdesk::dxtrade {

bool is_tracking_id(std::string_view segment) {
  if (segment.size() != 36) return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  AtmosphereFrame frame;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    std::size_t end = bar == std::string_view::npos ? text.size() : bar;
    std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || all_digits(segment)) continue;
    if (!frame.tracking_id && is_tracking_id(segment)) {
      frame.tracking_id = std::string(segment);
      continue;
    }
    if (auto message = message_from_text(segment)) frame.messages.push_back(std::move(*message));
  }
  return frame;
}

}  // namespace larkdesk::dxtrade
