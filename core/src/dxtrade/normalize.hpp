#pragma once
// The conversions of the DXtrade push payloads (wire.hpp) into the broker-neutral records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker_event.hpp"
#include "dxtrade/wire.hpp"
#include "json/json_decode.hpp"
#include "types.hpp"

namespace larkdesk::dxtrade {

/// Milliseconds since the epoch as "%Y-%m-%dT%H:%M:%SZ" in UTC; "" outside the range.
std::string render_instant(std::int64_t ms);

/// QUOTE: records without a symbol are skipped; last = markPrice, time = date.
std::vector<PriceQuote> quotes_from_wire(std::vector<QuoteWire> records);
/// TRADE: records without a symbol are skipped; last, time and volume as sent.
std::vector<PriceQuote> trades_from_wire(std::vector<TradeWire> records);

/// Fills in absent order fields from the others and from the envelope's account id.
void complete_order(Order& order, const std::string& envelope_account_id);

/// SHORT_LOCATE_ORDER record to a request. Without a creation time (createdTime below 1) its
/// created_at stays empty: the session dates it on arrival (receive_frame).
ShortLocateRequest short_locate_from_order(ShortLocateOrderWire record);
/// The four update types; absent when the body has neither "id" nor "requestId". Without
/// "createdTime" the created_at stays empty, as above.
std::optional<ShortLocateRequest> short_locate_from_update(ShortLocateUpdateBody body);

ShortLocateStatus status_from_order_state(std::string_view state);
ShortLocateStatus status_from_update_status(std::string_view status);

/// The rejections in a "MESSAGE" body (non-arrays give none); those without a reason are
/// skipped.
std::vector<event::OrderRejection> extract_rejections(json::Element body);

}  // namespace larkdesk::dxtrade
