#include "net/websocket.hpp"

namespace larkdesk::net {

Result<std::unique_ptr<WebSocket>> connect_websocket(std::string_view, const HeaderList&,
                                                     const WsTimeouts&) {
  return fail(Error::websocket("not implemented"));
}

std::string make_websocket_key() { return "dGhlIHNhbXBsZSBub25jZQ=="; }
std::string websocket_accept_for(std::string_view) { return {}; }

}  // namespace larkdesk::net
