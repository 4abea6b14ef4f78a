#pragma once
// Decoders of the broker-neutral records from the platform's JSON: account metrics, positions,
// order legs, orders and instruments, in object or array form (field order as declared, see
// json/json_decode.hpp). json::from_text<T> decodes from text. Failures are Error::json with the
// reader's message (for instance "duplicate field `orderId`").

#include "error.hpp"
#include "json/json_decode.hpp"
#include "types.hpp"

namespace larkdesk::json {

template <>
Result<AccountMetrics> from_json<AccountMetrics>(Element e);
template <>
Result<PositionKey> from_json<PositionKey>(Element e);
template <>
Result<Position> from_json<Position>(Element e);
template <>
Result<OrderLeg> from_json<OrderLeg>(Element e);
template <>
Result<Order> from_json<Order>(Element e);
template <>
Result<Instrument> from_json<Instrument>(Element e);

// Lists of these are long: their elements are decoded in place.
template <>
Status from_json_into<Position>(Element e, Position& out);
template <>
Status from_json_into<OrderLeg>(Element e, OrderLeg& out);
template <>
Status from_json_into<Order>(Element e, Order& out);

}  // namespace larkdesk::json
