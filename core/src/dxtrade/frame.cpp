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

/// Splits `text`, of whose buffer `readable_past_end` bytes follow it. `owner`, when given,
/// holds the text and is freed once the last segment is parsed.
AtmosphereFrame split_frame(std::string_view text, std::size_t readable_past_end,
                            std::string* owner) {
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
    // The rest of the frame after a segment may be read by the parser (it needs no copy then).
    const bool last = end == text.size();
    auto message =
        message_from_text(segment, text.size() - end + readable_past_end, last ? owner : nullptr);
    if (message) frame.messages.push_back(std::move(*message));
  }
  return frame;
}

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  return split_frame(text, 0, nullptr);
}

AtmosphereFrame consume_atmosphere_frame(std::string&& text) {
  // The string's spare capacity is allocated memory the parser may read past the last segment.
  AtmosphereFrame frame = split_frame(text, text.capacity() - text.size(), &text);
  std::string().swap(text);
  return frame;
}

}  // namespace larkdesk::dxtrade
