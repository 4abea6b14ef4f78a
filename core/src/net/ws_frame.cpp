#include "net/ws_frame.hpp"

#include <fmt/format.h>

#include "huge_pages.hpp"

namespace larkdesk::net {

std::string encode_client_frame(WsOpcode opcode, std::string_view payload,
                                std::array<std::uint8_t, 4> mask) {
  std::string out;
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF));
  }
  for (std::uint8_t m : mask) out.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  return out;
}

std::string close_payload(std::optional<std::uint16_t> code, std::string_view reason) {
  if (!code) return {};
  std::string out;
  out.push_back(static_cast<char>(*code >> 8));
  out.push_back(static_cast<char>(*code & 0xFF));
  out.append(reason);
  return out;
}

namespace {

/// Spare capacity kept after a big frame's payload (simdjson reads up to 64 bytes past a text).
constexpr std::size_t kSpareBytes = 64;

bool is_control(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

bool is_known(std::uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA); }

Error protocol_error(std::string_view what) {
  return Error::websocket(fmt::format("WebSocket protocol error: {}", what));
}

}  // namespace

Result<std::optional<WsFrameMessage>> WsFrameDecoder::next() {
  for (;;) {
    const std::string_view avail = std::string_view(buffer_).substr(offset_);
    if (avail.size() < 2) break;
    const auto b0 = static_cast<std::uint8_t>(avail[0]);
    const auto b1 = static_cast<std::uint8_t>(avail[1]);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t opcode = b0 & 0x0F;
    if ((b0 & 0x70) != 0) return fail(protocol_error("reserved bits set"));
    if (!is_known(opcode)) return fail(protocol_error(fmt::format("unknown opcode {}", opcode)));
    // A server never masks its frames (RFC 6455, section 5.1); browsers drop such a connection.
    if ((b1 & 0x80) != 0) return fail(protocol_error("masked frame from the server"));
    std::uint64_t len = b1 & 0x7F;
    std::size_t header = 2;
    if (len == 126) {
      if (avail.size() < 4) break;
      len = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(avail[2])) << 8) |
            static_cast<std::uint8_t>(avail[3]);
      header = 4;
    } else if (len == 127) {
      if (avail.size() < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<std::uint8_t>(avail[2 + i]);
      if (len >> 63) return fail(protocol_error("invalid frame length"));
      header = 10;
    }
    if (is_control(opcode)) {
      if (!fin) return fail(protocol_error("fragmented control frame"));
      if (len > 125) return fail(protocol_error("control frame too long"));
    }
    if (len > max_message_size_ || partial_size_ + len > max_message_size_)
      return fail(protocol_error(
          fmt::format("message too big (the limit is {} MiB)", max_message_size_ >> 20)));
    const std::size_t frame_size = header + static_cast<std::size_t>(len);
    if (avail.size() < frame_size) {
      // Room for the whole frame at once, so that a big one is not copied over and over as it
      // grows (the size is within the message limit checked above), and a little beyond it: a
      // parser that reads in blocks may read past the end of the payload instead of copying it.
      if (buffer_.capacity() < offset_ + frame_size + kSpareBytes)
        buffer_.reserve(offset_ + frame_size + kSpareBytes);
      break;
    }

    std::string payload;
    if (offset_ == 0 && frame_size == buffer_.size() && len > (1u << 16)) {
      // The buffer holds exactly this big frame: it becomes the payload, without a copy.
      buffer_.erase(0, header);
      payload = std::move(buffer_);
      buffer_ = std::string();
    } else {
      payload.assign(avail.substr(header, static_cast<std::size_t>(len)));
      offset_ += frame_size;
      if (offset_ == buffer_.size() && buffer_.capacity() > (1u << 20)) {
        // A big frame is gone: give its memory back instead of keeping it for good.
        std::string().swap(buffer_);
        offset_ = 0;
      } else if (offset_ == buffer_.size() || offset_ > (1u << 16)) {
        buffer_.erase(0, offset_);
        offset_ = 0;
      }
    }
    if (is_control(opcode))
      return std::optional<WsFrameMessage>(
          WsFrameMessage{static_cast<WsOpcode>(opcode), std::move(payload)});
    if (opcode == static_cast<std::uint8_t>(WsOpcode::Continuation)) {
      if (!partial_opcode_) return fail(protocol_error("continuation frame without a start"));
    } else {
      if (partial_opcode_) return fail(protocol_error("new message inside a fragmented one"));
      if (fin)
        return std::optional<WsFrameMessage>(
            WsFrameMessage{static_cast<WsOpcode>(opcode), std::move(payload)});
      partial_opcode_ = static_cast<WsOpcode>(opcode);
    }
    // A fragment also costs the room that keeps it, so that a flood of empty or tiny fragments
    // meets the limit as well.
    partial_size_ += payload.size() + sizeof(std::string);
    fragments_.push_back(std::move(payload));
    if (fin) {
      std::size_t size = 0;
      for (const std::string& f : fragments_) size += f.size();
      std::string whole;
      // Spare bytes after a big message, as after a big frame (see kSpareBytes).
      whole.reserve(size + (size > (1u << 16) ? kSpareBytes : 0));
      advise_huge_pages(whole.data(), whole.capacity());
      for (const std::string& f : fragments_) whole.append(f);
      WsFrameMessage m{*partial_opcode_, std::move(whole)};
      partial_opcode_.reset();
      fragments_.clear();
      partial_size_ = 0;
      return std::optional<WsFrameMessage>(std::move(m));
    }
  }
  return std::optional<WsFrameMessage>();
}

}  // namespace larkdesk::net
