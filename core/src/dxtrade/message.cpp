#include "dxtrade/message.hpp"

namespace larkdesk::dxtrade {

DxTradeMessage WsEnvelope::into_message() && { return msg::Unknown{type, RawJson{"null"}}; }
Result<WsEnvelope> decode_envelope(json::Element) { return fail(Error::json("not implemented")); }
std::optional<DxTradeMessage> message_from_text(std::string_view) { return std::nullopt; }
std::vector<BrokerEvent> into_broker_events(DxTradeMessage) { return {}; }

}  // namespace larkdesk::dxtrade
