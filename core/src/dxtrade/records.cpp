/*
 * Defines how account metrics, positions, orders and instruments are read from JSON. Each record
 * has a table that ties a JSON key to a struct member and to the reader for its value, and the
 * from_json specialisations pass that table to decode_record. The from_json_into forms use the
 * same table but fill an object the caller already has. The tables for orders and their legs are
 * generated from field lists that are visited one by one, the others are written out here. Each
 * table is built on first use and then shared by all later decodes.
 */
#include "dxtrade/records.hpp"

#include <type_traits>
#include <vector>

namespace larkdesk::json {

namespace {

const std::vector<Field<AccountMetrics>>& account_metrics_fields() {
  using M = AccountMetrics;
  // A function-local static is initialised once even when several threads decode at the same time,
  // and it lives on after the return, which the reference handed out relies on.
  static const std::vector<Field<M>> kFields = {
      field("availableFunds", &M::availableFunds, read_number),
      field("openPl", &M::openPl, read_number),
      field("equity", &M::equity, read_number),
      field("initialMargin", &M::initialMargin, read_number),
      field("maintenanceMargin", &M::maintenanceMargin, read_number),
      field("netLiquidation", &M::netLiquidation, read_number),
      field("cashWithoutLoan", &M::cashWithoutLoan, read_number),
      field("stockBuyingPower", &M::stockBuyingPower, read_number),
      field("settledFunds", &M::settledFunds, read_number),
      field("dayClosedPl", &M::dayClosedPl, read_number),
      field("dayNetPl", &M::dayNetPl, read_number),
      field("dayOpenPl", &M::dayOpenPl, read_number),
  };
  return kFields;
}

}  // namespace

template <>
Result<AccountMetrics> from_json<AccountMetrics>(Element e) {
  return decode_record(e, "AccountMetrics", account_metrics_fields());
}

namespace {

const std::vector<Field<PositionKey>>& position_key_fields() {
  using K = PositionKey;
  // The instrument id is accepted as a string or as a number, while the position code goes through
  // the plain text reader.
  static const std::vector<Field<K>> kFields = {
      field("instrumentId", &K::instrumentId, read_string_or_number),
      field("positionCode", &K::positionCode, read_text),
  };
  return kFields;
}

}  // namespace

template <>
Result<PositionKey> from_json<PositionKey>(Element e) {
  return decode_record(e, "PositionKey", position_key_fields());
}

namespace {

const std::vector<Field<Position>>& position_fields() {
  using P = Position;
  // The position key is a nested record with a table of its own. Take profit and stop loss are
  // kept as raw JSON, so their content is not interpreted here.
  static const std::vector<Field<P>> kFields = {
      field("uid", &P::uid, read_text),
      field("accountId", &P::accountId, read_text),
      field("positionKey", &P::positionKey, read_record<PositionKey>),
      field("quantity", &P::quantity, read_number),
      field("cost", &P::cost, read_number),
      field("costBasis", &P::costBasis, read_number),
      field("openCost", &P::openCost, read_number),
      field("marginRate", &P::marginRate, read_number),
      field("time", &P::time, read_integer),
      field("modifiedTime", &P::modifiedTime, read_integer),
      field("userLogin", &P::userLogin, read_text),
      field("takeProfit", &P::takeProfit, read_raw),
      field("stopLoss", &P::stopLoss, read_raw),
      field("symbol", &P::symbol, read_text),
  };
  return kFields;
}

}  // namespace

template <>
Result<Position> from_json<Position>(Element e) {
  return decode_record(e, "Position", position_fields());
}

// Fills a record in place. The list readers append an empty item and decode straight into it,
// which saves building each position apart and moving it into the vector.
template <>
Status from_json_into<Position>(Element e, Position& out) {
  return decode_record_into(e, "Position", position_fields(), out);
}

namespace {

/// The reader of an order leg's field: a text, or a number read leniently (NaN and non-numbers
/// as absent).
template <typename M>
Field<OrderLeg> order_leg_field(const OrderLegField<M>& f) {
  // The reader follows from the member's type at compile time, so a leg field needs no reader
  // named in the field list.
  if constexpr (std::is_same_v<M, Opt<std::string>>) {
    return field(f.key, f.member, read_text);
  } else {
    // A leg member of any other type stops the build here, so a new kind of field cannot slip in
    // without a reader.
    static_assert(std::is_same_v<M, Opt<double>>);
    return field(f.key, f.member, read_nan_as_none);
  }
}

const std::vector<Field<OrderLeg>>& order_leg_fields() {
  // The lambda runs once, during the initialisation of the static, so the field list is walked a
  // single time and not for each leg.
  static const std::vector<Field<OrderLeg>> kFields = [] {
    std::vector<Field<OrderLeg>> fields;
    // The parameter is generic because the member type differs from field to field; each call
    // picks the matching order_leg_field, and all results share the type Field<OrderLeg>.
    for_each_order_leg_field([&](const auto& f) { fields.push_back(order_leg_field(f)); });
    return fields;
  }();
  return kFields;
}

}  // namespace

template <>
Result<OrderLeg> from_json<OrderLeg>(Element e) {
  return decode_record(e, "OrderLeg", order_leg_fields());
}

// Shares its table with from_json above, so both forms accept the same keys; a field added to the
// list reaches both.
template <>
Status from_json_into<OrderLeg>(Element e, OrderLeg& out) {
  return decode_record_into(e, "OrderLeg", order_leg_fields(), out);
}

namespace {

/// The reader of an order field: its member's kind (every number but the integers is read
/// leniently, NaN and non-numbers as absent).
template <typename M>
Field<Order> order_field(const OrderField<M>& f) {
  if constexpr (std::is_same_v<M, OptText>) {
    // This flag is a value of the field, not part of its type, so it is tested at run time: two
    // text members of the same type can differ in whether a number is accepted.
    if (f.number_as_text) return field(f.key, f.member, read_string_or_number);
    return field(f.key, f.member, read_text);
  } else if constexpr (std::is_same_v<M, Opt<double>>) {
    return field(f.key, f.member, read_nan_as_none);
  } else if constexpr (std::is_same_v<M, Opt<std::int64_t>>) {
    return field(f.key, f.member, read_integer);
  } else if constexpr (std::is_same_v<M, Opt<bool>>) {
    return field(f.key, f.member, read_bool);
  } else if constexpr (std::is_same_v<M, Opt<std::vector<OrderLeg>>>) {
    // The legs are decoded as a list of records through the leg table, so an order brings its legs
    // along in one pass.
    return field(f.key, f.member, read_record_list<OrderLeg>);
  } else {
    // Raw JSON is the last kind allowed. Such a member keeps its JSON text for later use, as
    // complete_order does when it parses the instruments of an order again.
    static_assert(std::is_same_v<M, Opt<RawJson>>);
    return field(f.key, f.member, read_raw);
  }
}

// Built like the leg table: once, from the shared list of order fields, and read-only afterwards.
const std::vector<Field<Order>>& order_fields() {
  static const std::vector<Field<Order>> kFields = [] {
    std::vector<Field<Order>> fields;
    for_each_order_field([&](const auto& f) { fields.push_back(order_field(f)); });
    return fields;
  }();
  return kFields;
}

}  // namespace

template <>
Result<Order> from_json<Order>(Element e) {
  return decode_record(e, "Order", order_fields());
}

// Large order pushes are decoded through this form, one order at a time into its place in the
// result.
template <>
Status from_json_into<Order>(Element e, Order& out) {
  return decode_record_into(e, "Order", order_fields(), out);
}

template <>
Result<Instrument> from_json<Instrument>(Element e) {
  using I = Instrument;
  // The table sits inside the function because nothing else uses it; instruments have no
  // from_json_into specialisation here. Precisions are read as 32-bit integers, sizes and
  // increments as plain numbers, and the id as a string or a number.
  static const std::vector<Field<I>> kFields = {
      field("id", &I::id, read_string_or_number),
      field("symbol", &I::symbol, read_text),
      field("description", &I::description, read_text),
      field("type", &I::type, read_text),
      field("subtype", &I::subtype, read_text),
      field("currency", &I::currency, read_text),
      field("currencyPrecision", &I::currencyPrecision, read_int32),
      field("precision", &I::precision, read_int32),
      field("pipsSize", &I::pipsSize, read_number),
      field("quantityIncrement", &I::quantityIncrement, read_number),
      field("quantityPrecision", &I::quantityPrecision, read_int32),
      field("priceIncrement", &I::priceIncrement, read_number),
      field("lotSize", &I::lotSize, read_number),
      field("multiplier", &I::multiplier, read_number),
      field("open", &I::open, read_bool),
      field("tradingHours", &I::tradingHours, read_text),
      field("additionalFields", &I::additionalFields, read_text_map),
  };
  return decode_record(e, "Instrument", kFields);
}

}  // namespace larkdesk::json
