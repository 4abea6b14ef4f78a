// A TWS byte stream through the frame buffer, the field split and the message decoder, as the
// client's reader takes it. The first input byte picks the piece size and the server version.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/decode.hpp"
#include "tws/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkdesk::tws;
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0] % 8) * 4 + 1;
  const int server_version = 164 + data[0] / 8 % 13;  // the versions the client supports
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameBuffer frames;
  bool hello = true;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    frames.append(bytes.substr(at, std::min(piece, bytes.size() - at)));
    for (;;) {
      auto payload = frames.next();
      if (!payload) return 0;  // a bad length ends the connection
      if (!*payload) break;
      auto fields = split_fields(**payload);
      if (!fields) continue;
      if (hello) {
        (void)decode_server_hello(*fields);
        hello = false;
      } else {
        (void)decode_message(*fields, server_version);
      }
    }
  }
  (void)frames.truncation();
  return 0;
}
