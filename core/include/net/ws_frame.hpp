#pragma once
// WebSocket framing (RFC 6455, section 5) as pure functions: encoding client frames and
// reassembling the messages of a server's byte stream. No I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace larkdesk::net {

enum class WsOpcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

/// One final (unfragmented) client frame: FIN set, masked with `mask`.
std::string encode_client_frame(WsOpcode opcode, std::string_view payload,
                                std::array<std::uint8_t, 4> mask);

/// The payload of a close frame: empty without a code, else the code (big-endian) and reason.
std::string close_payload(std::optional<std::uint16_t> code, std::string_view reason = {});

/// A complete message from the peer: a data message (Text/Binary, fragments joined) or one
/// control frame (Close/Ping/Pong).
struct WsFrameMessage {
  WsOpcode opcode = WsOpcode::Text;
  std::string payload;
};

/// Reassembles messages from the bytes a peer sends. Feed bytes as they arrive, then take
/// messages until none is complete. A protocol violation (reserved bits or opcodes, a masked
/// frame, a fragmented or oversized control frame, a continuation without a start, a message larger
/// than the limit) is an Error::websocket; after an error the decoder must not be used again. Each
/// fragment of a message counts its payload and the few bytes that keep it towards the limit.
/// Largest message a peer may send: room for a push of 100,000 orders (about 70 MB of JSON).
inline constexpr std::size_t kMaxWsMessageBytes = std::size_t{128} << 20;

class WsFrameDecoder {
 public:
  explicit WsFrameDecoder(std::size_t max_message_size = kMaxWsMessageBytes)
      : max_message_size_(max_message_size) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  /// The next complete message, std::nullopt when more bytes are needed, or an error.
  Result<std::optional<WsFrameMessage>> next();
  /// Whether bytes fed have not been taken as a message yet (a frame's bytes, or the fragments
  /// of a message whose last fragment has not come).
  bool has_pending() const { return offset_ < buffer_.size() || partial_opcode_.has_value(); }

 private:
  std::size_t max_message_size_;
  std::string buffer_;
  std::size_t offset_ = 0;  // start of the unread bytes in buffer_
  std::optional<WsOpcode> partial_opcode_;
  // The fragments of the message being received, joined once its last one is in: appending
  // them to one growing string would copy a big message over and over as it grows.
  std::vector<std::string> fragments_;
  std::size_t partial_size_ = 0;  // what the fragments count towards the limit
};

}  // namespace larkdesk::net
