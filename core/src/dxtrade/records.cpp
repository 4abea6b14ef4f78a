#include "dxtrade/records.hpp"

#include <vector>

namespace larkdesk::json {

namespace {

const std::vector<Field<AccountMetrics>>& account_metrics_fields() {
  using M = AccountMetrics;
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

template <>
bool decode_on_demand_into<AccountMetrics>(OnDemandValue& v, AccountMetrics& out) {
  return decode_record_on_demand(v, account_metrics_fields(), out);
}

namespace {

const std::vector<Field<PositionKey>>& position_key_fields() {
  using K = PositionKey;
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

template <>
bool decode_on_demand_into<PositionKey>(OnDemandValue& v, PositionKey& out) {
  return decode_record_on_demand(v, position_key_fields(), out);
}

namespace {

const std::vector<Field<Position>>& position_fields() {
  using P = Position;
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

template <>
Status from_json_into<Position>(Element e, Position& out) {
  return decode_record_into(e, "Position", position_fields(), out);
}

template <>
bool decode_on_demand_into<Position>(OnDemandValue& v, Position& out) {
  return decode_record_on_demand(v, position_fields(), out);
}

namespace {

const std::vector<Field<OrderLeg>>& order_leg_fields() {
  using L = OrderLeg;
  static const std::vector<Field<L>> kFields = {
      field("instrument", &L::instrument, read_text),
      field("positionEffect", &L::positionEffect, read_text),
      field("price", &L::price, read_nan_as_none),
      field("legRatio", &L::legRatio, read_nan_as_none),
      field("quantity", &L::quantity, read_nan_as_none),
      field("filledQuantity", &L::filledQuantity, read_nan_as_none),
      field("remainingQuantity", &L::remainingQuantity, read_nan_as_none),
      field("averagePrice", &L::averagePrice, read_nan_as_none),
  };
  return kFields;
}

}  // namespace

template <>
Result<OrderLeg> from_json<OrderLeg>(Element e) {
  return decode_record(e, "OrderLeg", order_leg_fields());
}

template <>
Status from_json_into<OrderLeg>(Element e, OrderLeg& out) {
  return decode_record_into(e, "OrderLeg", order_leg_fields(), out);
}

template <>
bool decode_on_demand_into<OrderLeg>(OnDemandValue& v, OrderLeg& out) {
  return decode_record_on_demand(v, order_leg_fields(), out);
}

namespace {

const std::vector<Field<Order>>& order_fields() {
  using O = Order;
  static const std::vector<Field<O>> kFields = {
      field("account", &O::account, read_text),
      field("orderId", &O::orderId, read_string_or_number),
      field("orderCode", &O::orderCode, read_text),
      field("version", &O::version, read_integer),
      field("clientOrderId", &O::clientOrderId, read_text),
      field("actionCode", &O::actionCode, read_text),
      field("legCount", &O::legCount, read_integer),
      field("type", &O::type, read_text),
      field("instrument", &O::instrument, read_text),
      field("status", &O::status, read_text),
      field("finalStatus", &O::finalStatus, read_bool),
      field("side", &O::side, read_text),
      field("tif", &O::tif, read_text),
      field("legs", &O::legs, read_record_list<OrderLeg>),
      field("issueTime", &O::issueTime, read_text),
      field("transactionTime", &O::transactionTime, read_text),
      field("orderChainId", &O::orderChainId, read_string_or_number),
      field("quantity", &O::quantity, read_nan_as_none),
      field("limitPrice", &O::limitPrice, read_nan_as_none),
      field("averagePrice", &O::averagePrice, read_nan_as_none),
      field("filledQuantity", &O::filledQuantity, read_nan_as_none),
      field("remainingQuantity", &O::remainingQuantity, read_nan_as_none),
      field("rejectReason", &O::rejectReason, read_text),
      field("timeInForce", &O::timeInForce, read_text),
      field("instruments", &O::instruments, read_raw),
      field("createdTime", &O::createdTime, read_integer),
      field("modifiedTime", &O::modifiedTime, read_integer),
      field("lastFillTime", &O::lastFillTime, read_integer),
  };
  return kFields;
}

}  // namespace

template <>
Result<Order> from_json<Order>(Element e) {
  return decode_record(e, "Order", order_fields());
}

template <>
Status from_json_into<Order>(Element e, Order& out) {
  return decode_record_into(e, "Order", order_fields(), out);
}

template <>
bool decode_on_demand_into<Order>(OnDemandValue& v, Order& out) {
  return decode_record_on_demand(v, order_fields(), out);
}

template <>
Result<Instrument> from_json<Instrument>(Element e) {
  using I = Instrument;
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
