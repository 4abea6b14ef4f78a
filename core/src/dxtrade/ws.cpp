#include "dxtrade/ws.hpp"

namespace larkdesk::dxtrade {

std::string websocket_url(std::string_view) { return {}; }
net::HeaderList upgrade_headers(std::string_view, std::string_view, std::string_view) { return {}; }
void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout) {
  socket.set_read_timeout(timeout);
}
void apply_message(AppState&, DxTradeMessage) {}
Result<HandshakeResult> handshake(std::string_view, std::string_view, const HandshakeTimings&) {
  return fail(Error::websocket("not implemented"));
}
HandshakeResult collect_snapshot(std::unique_ptr<net::WebSocket> socket, const HandshakeTimings&) {
  return HandshakeResult{AppState{}, {}, std::move(socket)};
}
DxTradeStreamer::DxTradeStreamer(std::unique_ptr<net::WebSocket> socket, StreamTimings timings)
    : socket_(std::move(socket)), timings_(timings) {}
Result<EventStream> DxTradeStreamer::start() && { return fail(Error::websocket("not implemented")); }

}  // namespace larkdesk::dxtrade
