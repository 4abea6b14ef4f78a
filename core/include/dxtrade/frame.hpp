#pragma once
// Atmosphere push frames: messages behind their length prefixes ("LENGTH|MESSAGE"), the
// tracking id and message envelopes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/message.hpp"

namespace larkdesk::dxtrade {

struct AtmosphereFrame {
  /// The first segment made of exactly 36 hexadecimal digits and hyphens.
  std::optional<std::string> tracking_id;
  /// One message per envelope that decoded, in frame order.
  std::vector<DxTradeMessage> messages;
};

/// Decodes one WebSocket text message. Never fails.
///
/// A frame that reads whole as a sequence of "LENGTH|MESSAGE" pieces, each optionally followed
/// by "|", is taken piece by piece. LENGTH is decimal and counts the message's UTF-16 code units
/// (a character past U+FFFF is two), the message itself being UTF-8. A message that is JSON text
/// (an object or an array, after leading white space) is one envelope, "|" included; it becomes a
/// message when it decodes and is skipped otherwise. Any other message goes through the segment
/// rule below.
///
/// A frame that does not read that way (a prefix that is not digits, a length past the end, bytes
/// in the counted span that are not UTF-8) goes through the segment rule whole.
///
/// Segment rule: split at every "|"; empty and all-digit segments are skipped, the frame's first
/// tracking-id-shaped segment is taken as the tracking id, and every other segment that decodes
/// as an envelope becomes a message (there a "|" inside JSON cuts it, and both halves are
/// dropped).
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

/// The same for a frame the caller gives up: a message is parsed in place where the bytes after
/// it belong to the string (its spare capacity included), and the text is freed as soon as its
/// last message is parsed, before that message's records are built. `text` is left empty.
AtmosphereFrame consume_atmosphere_frame(std::string&& text);

/// Whether `segment` has the shape of a tracking id (36 characters of 0-9, a-f, A-F and "-").
bool is_tracking_id(std::string_view segment);

}  // namespace larkdesk::dxtrade
