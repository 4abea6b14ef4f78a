#pragma once
// Atmosphere push frames: "|"-separated segments holding length prefixes, the tracking id and
// message envelopes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/message.hpp"

namespace larkdesk::dxtrade {

struct AtmosphereFrame {
  /// The first segment made of exactly 36 hexadecimal digits and hyphens.
  std::optional<std::string> tracking_id;
  /// One message per segment that decoded as an envelope, in frame order.
  std::vector<DxTradeMessage> messages;
};

/// Splits one WebSocket text message at every "|": empty and all-digit segments (the length
/// prefixes) are skipped, the first tracking-id-shaped segment is taken as the tracking id, and
/// every other segment that decodes as an envelope becomes a message. A "|" inside JSON cuts it
/// and both pieces are dropped. Never fails.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

/// The same for a frame the caller gives up: a message is parsed in place where the bytes after
/// it belong to the string (its spare capacity included), and the text is freed as soon as its
/// last segment is parsed, before that message's records are built. `text` is left empty.
AtmosphereFrame consume_atmosphere_frame(std::string&& text);

/// Whether `segment` has the shape of a tracking id (36 characters of 0-9, a-f, A-F and "-").
bool is_tracking_id(std::string_view segment);

}  // namespace larkdesk::dxtrade
