#include "types.hpp"

#include <chrono>
#include <cmath>

#include <date/date.h>

namespace larkdesk {

const char* to_string(ShortLocateStatus s) {
  switch (s) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  return "?";
}

// ---- JSON helpers -------------------------------------------------------------------------

std::string epoch_ms_to_iso(std::int64_t ms) {
  // Floor division by hand: the chrono conversions would overflow for extreme inputs.
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t day = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    --day;
  }
  constexpr std::int64_t kFirstDay =
      date::sys_days(date::year::min() / date::January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay =
      date::sys_days(date::year::max() / date::December / 31).time_since_epoch().count();
  if (day < kFirstDay || day > kLastDay) return "";
  date::sys_seconds t = date::sys_days(date::days(static_cast<int>(day))) +
                        std::chrono::seconds(ms_of_day / 1000);
  return date::format("%Y-%m-%dT%H:%M:%SZ", t);
}

nlohmann::ordered_json string_or_number_to_json(const Opt<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

nlohmann::ordered_json nan_as_none_to_json(const Opt<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

namespace {

template <typename T>
nlohmann::ordered_json or_null(const Opt<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json to_json(const OrderLeg& leg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["instrument"] = or_null(leg.instrument);
  j["positionEffect"] = or_null(leg.positionEffect);
  j["price"] = nan_as_none_to_json(leg.price);
  j["legRatio"] = nan_as_none_to_json(leg.legRatio);
  j["quantity"] = nan_as_none_to_json(leg.quantity);
  j["filledQuantity"] = nan_as_none_to_json(leg.filledQuantity);
  j["remainingQuantity"] = nan_as_none_to_json(leg.remainingQuantity);
  j["averagePrice"] = nan_as_none_to_json(leg.averagePrice);
  return j;
}

nlohmann::ordered_json to_json(const Order& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["account"] = or_null(o.account);
  j["orderId"] = string_or_number_to_json(o.orderId);
  j["orderCode"] = or_null(o.orderCode);
  j["version"] = or_null(o.version);
  j["clientOrderId"] = or_null(o.clientOrderId);
  j["actionCode"] = or_null(o.actionCode);
  j["legCount"] = or_null(o.legCount);
  j["type"] = or_null(o.type);
  j["instrument"] = or_null(o.instrument);
  j["status"] = or_null(o.status);
  j["finalStatus"] = or_null(o.finalStatus);
  j["side"] = or_null(o.side);
  j["tif"] = or_null(o.tif);
  if (o.legs) {
    nlohmann::ordered_json legs = nlohmann::ordered_json::array();
    for (const OrderLeg& leg : *o.legs) legs.push_back(to_json(leg));
    j["legs"] = std::move(legs);
  } else {
    j["legs"] = nullptr;
  }
  j["issueTime"] = or_null(o.issueTime);
  j["transactionTime"] = or_null(o.transactionTime);
  j["orderChainId"] = string_or_number_to_json(o.orderChainId);
  j["quantity"] = nan_as_none_to_json(o.quantity);
  j["limitPrice"] = nan_as_none_to_json(o.limitPrice);
  j["averagePrice"] = nan_as_none_to_json(o.averagePrice);
  j["filledQuantity"] = nan_as_none_to_json(o.filledQuantity);
  j["remainingQuantity"] = nan_as_none_to_json(o.remainingQuantity);
  j["rejectReason"] = or_null(o.rejectReason);
  j["timeInForce"] = or_null(o.timeInForce);
  return j;
}

}  // namespace larkdesk

// ---- decoders -----------------------------------------------------------------------------

namespace larkdesk::json {

template <>
Result<AccountMetrics> from_json<AccountMetrics>(Element e) {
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
  return decode_record(e, "AccountMetrics", kFields);
}

template <>
Result<PositionKey> from_json<PositionKey>(Element e) {
  using K = PositionKey;
  static const std::vector<Field<K>> kFields = {
      field("instrumentId", &K::instrumentId, read_string_or_number),
      field("positionCode", &K::positionCode, read_text),
  };
  return decode_record(e, "PositionKey", kFields);
}

template <>
Result<Position> from_json<Position>(Element e) {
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
  return decode_record(e, "Position", kFields);
}

template <>
Result<OrderLeg> from_json<OrderLeg>(Element e) {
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
  return decode_record(e, "OrderLeg", kFields);
}

template <>
Result<Order> from_json<Order>(Element e) {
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
  return decode_record(e, "Order", kFields);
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
