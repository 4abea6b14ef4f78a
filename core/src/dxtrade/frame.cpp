#include "dxtrade/frame.hpp"

#include <algorithm>
#include <utility>

#include "utf8.hpp"

namespace larkdesk::dxtrade {

bool is_tracking_id(std::string_view segment) {
  if (segment.size() != 36) return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

/// The number of bytes at the start of `text` that hold `units` UTF-16 code units (a character
/// past U+FFFF is two). Absent when the text ends first, the count ends inside such a character,
/// or the bytes are not UTF-8.
std::optional<std::size_t> bytes_of_units(std::string_view text, std::size_t units) {
  std::size_t pos = 0;
  while (units > 0) {
    if (pos == text.size()) return std::nullopt;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {  // ASCII: one byte, one unit
      ++pos;
      --units;
      continue;
    }
    std::optional<char32_t> c = decode_utf8(text, pos);
    if (!c) return std::nullopt;
    const std::size_t n = *c > 0xFFFF ? 2 : 1;
    if (n > units) return std::nullopt;
    units -= n;
  }
  return pos;
}

/// The messages of a frame written as "LENGTH|MESSAGE" pieces, each optionally followed by "|",
/// LENGTH counting the message's UTF-16 code units. Absent when any part of the frame does not
/// read that way.
std::optional<std::vector<std::string_view>> sized_messages(std::string_view text) {
  std::vector<std::string_view> messages;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A unit takes at least one byte: a length past the frame's size cannot fit, so reading stops
    // there before the number can overflow.
    std::size_t units = 0;
    std::size_t digits_end = pos;
    for (; digits_end < text.size() && is_digit(text[digits_end]); ++digits_end) {
      if (units > text.size() / 10) return std::nullopt;
      units = units * 10 + static_cast<std::size_t>(text[digits_end] - '0');
      if (units > text.size()) return std::nullopt;
    }
    if (digits_end == pos || digits_end == text.size() || text[digits_end] != '|')
      return std::nullopt;
    const std::size_t begin = digits_end + 1;
    std::optional<std::size_t> bytes = bytes_of_units(text.substr(begin), units);
    if (!bytes) return std::nullopt;
    messages.push_back(text.substr(begin, *bytes));
    pos = begin + *bytes;
    if (pos < text.size() && text[pos] == '|') ++pos;
  }
  return messages;
}

/// Whether `message` is JSON text of an envelope's shape: an object or an array after leading
/// white space.
bool is_json_envelope_text(std::string_view message) {
  std::size_t first = message.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && (message[first] == '{' || message[first] == '[');
}

/// Decodes the parts of one frame. `frame_` is the whole frame, of whose buffer
/// `readable_past_end_` bytes follow it; the bytes after a part may be read by the parser (it
/// needs no copy then). An `owner` passed in holds the frame and is freed once its part is
/// parsed: it goes with the frame's last part only, which must be the last one decoded.
class FrameReader {
 public:
  FrameReader(std::string_view frame, std::size_t readable_past_end)
      : frame_(frame), readable_past_end_(readable_past_end) {}

  /// Decodes `text` (a view into the frame) as one envelope; skipped when it does not decode.
  void envelope(std::string_view text, std::string* owner) {
    const auto after =
        static_cast<std::size_t>((frame_.data() + frame_.size()) - (text.data() + text.size()));
    auto message = message_from_text(text, after + readable_past_end_, owner);
    if (message) result_.messages.push_back(std::move(*message));
  }

  /// Splits `text` (a view into the frame) at every "|": empty and all-digit segments are
  /// skipped, the frame's first tracking-id-shaped segment is its tracking id, every other
  /// segment is an envelope. `owner` goes with the last segment.
  void segments(std::string_view text, std::string* owner) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t bar = text.find('|', start);
      std::size_t end = bar == std::string_view::npos ? text.size() : bar;
      std::string_view segment = text.substr(start, end - start);
      start = end + 1;
      if (segment.empty() || all_digits(segment)) continue;
      if (!result_.tracking_id && is_tracking_id(segment)) {
        result_.tracking_id = std::string(segment);
        continue;
      }
      envelope(segment, end == text.size() ? owner : nullptr);
    }
  }

  AtmosphereFrame take() && { return std::move(result_); }

 private:
  std::string_view frame_;
  std::size_t readable_past_end_;
  AtmosphereFrame result_;
};

/// Reads `text`, of whose buffer `readable_past_end` bytes follow it. `owner`, when given, holds
/// the text and is freed once the last part is parsed.
AtmosphereFrame read_frame(std::string_view text, std::size_t readable_past_end,
                           std::string* owner) {
  FrameReader reader(text, readable_past_end);
  // The whole frame is read before any message is decoded: a frame that does not read whole is
  // split at every "|" instead, and decoding the last message may free the text.
  if (std::optional<std::vector<std::string_view>> messages = sized_messages(text)) {
    for (std::size_t i = 0; i < messages->size(); ++i) {
      std::string_view message = (*messages)[i];
      std::string* last_owner = i + 1 == messages->size() ? owner : nullptr;
      if (is_json_envelope_text(message)) {
        reader.envelope(message, last_owner);
      } else {
        reader.segments(message, last_owner);
      }
    }
  } else {
    reader.segments(text, owner);
  }
  return std::move(reader).take();
}

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  return read_frame(text, 0, nullptr);
}

AtmosphereFrame consume_atmosphere_frame(std::string&& text) {
  // The string's spare capacity is allocated memory the parser may read past the last message.
  AtmosphereFrame frame = read_frame(text, text.capacity() - text.size(), &text);
  std::string().swap(text);
  return frame;
}

}  // namespace larkdesk::dxtrade
