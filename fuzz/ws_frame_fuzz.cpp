// The WebSocket frame decoder fed a peer's bytes in pieces. The first input byte picks the
// piece size, so the corpus explores splits as well as contents.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/ws_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkdesk::net;
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0] % 16) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A small limit so the input can reach it.
  WsFrameDecoder decoder(1024);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    decoder.feed(bytes.substr(at, std::min(piece, bytes.size() - at)));
    for (;;) {
      auto m = decoder.next();
      if (!m) return 0;  // the decoder must not be used after an error
      if (!*m) break;
      if ((*m)->payload.size() > 1024) __builtin_trap();
    }
  }
  return 0;
}
