#pragma once
// The DXtrade push payloads as they arrive: wire and body records with their decoders and the
// helpers they use. Their conversions into the broker-neutral records are in normalize.hpp.
//
// Decoding follows json/json_decode.hpp (object or array form, unknown keys ignored, a key given
// twice is an error), with three kinds of field:
//   optional   absent or null gives absent (std::optional member);
//   defaulted  absent gives the default shown in the record, null is an error;
//   required   absent is an error ("missing field `key`"), null is an error unless the field
//              takes any JSON value.
// Integers must be JSON integers within int64 (a fraction is an error); numbers are any JSON
// number. Every decoder is json::from_json<Record> and fails with Error::json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker_event.hpp"
#include "dxtrade/records.hpp"
#include "error.hpp"
#include "json/json_decode.hpp"
#include "types.hpp"

namespace larkdesk::dxtrade {

// ---- helpers ------------------------------------------------------------------------------

/// null -> "", a string -> itself, a number -> its JSON rendering (12345, 1.5), true, false,
/// arrays and objects -> compact JSON text.
std::string value_to_string(json::Element e);

/// Strict number field: null, NaN, "NaN" and "nan" give absent; a number gives itself; another
/// string is parsed as a decimal floating-point number or is an error; booleans, arrays and
/// objects are an error ("invalid type").
Status deserialize_nan_as_none(json::Element e, std::optional<double>& out);

// ---- records ------------------------------------------------------------------------------

struct DxTradeAccount {
  /// "id", required, any JSON value; kept as value_to_string gives it.
  std::string id;
  std::optional<std::string> accountCode;
  std::optional<bool> paperMoney;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;

  /// Consumes the record: the broker-neutral Account (paper stays absent when paperMoney is).
  Account into_normalized() &&;

  friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;  // defaulted
};

struct AccountMetricsBody {
  std::optional<AccountMetrics> allMetrics;
};

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> markPrice;
  std::optional<std::int64_t> date;
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> lastDirection;
};

struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> dayHigh;        // deserialize_nan_as_none
  std::optional<double> dayLow;         // deserialize_nan_as_none
  std::optional<double> dayOpen;        // deserialize_nan_as_none
  std::optional<double> dayClosePrice;  // deserialize_nan_as_none
  std::optional<double> prevDayClose;   // deserialize_nan_as_none
  std::optional<std::int64_t> openInterest;
  std::optional<std::int64_t> quantity;
};

struct ShortLocateDestinationsBody {
  std::vector<std::string> destinationCodes;  // defaulted
};

struct ShortLocateOrderWire {
  std::int64_t orderId = 0;  // required
  std::string accountId;
  std::string accountCode;
  std::int64_t createdTime = 0;
  std::string state;
  std::string symbol;
  std::int64_t requestedQuantity = 0;
  std::int64_t offerQuantity = 0;
  std::int64_t filledQuantity = 0;
  double offerPrice = 0;
  double fillPrice = 0;
  double totalPrice = 0;
  std::string provider;
  std::int64_t expiresIn = 0;  // an instant, milliseconds since the epoch
  std::optional<std::string> rejectReason;
};

struct ShortLocateUpdateBody {
  std::optional<std::string> id;
  std::optional<std::string> requestId;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> requestedQuantity;
  std::optional<std::int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<std::int64_t> availableQuantity;
  std::optional<double> rate;
  std::optional<double> ratePerShare;
  std::optional<double> totalCost;
  std::optional<std::string> expiresAt;
  std::optional<std::int64_t> expirationTime;
  std::optional<std::int64_t> createdTime;
  std::optional<std::string> message;
};

struct DefaultRoutesBody {
  event::RouteMap defaultRoutes;  // required
};

struct UserSettingsBody {
  std::map<std::string, std::string> settings;  // required
};

struct LadderSymbolWire {
  std::string symbol;       // required
  std::string modelFilter;  // required
  friend bool operator==(const LadderSymbolWire&, const LadderSymbolWire&) = default;
};

struct LadderExchangeWire {
  std::string exchangeCode;  // required
  std::int64_t size = 0;
  friend bool operator==(const LadderExchangeWire&, const LadderExchangeWire&) = default;
};

struct LadderLevelWire {
  double price = 0;       // required
  std::int64_t size = 0;  // required
  std::vector<LadderExchangeWire> marketMakerTOs;
  friend bool operator==(const LadderLevelWire&, const LadderLevelWire&) = default;
};

struct LadderBookWire {
  LadderSymbolWire orderBookSymbol;  // required
  std::vector<LadderLevelWire> bids;
  std::vector<LadderLevelWire> asks;
  friend bool operator==(const LadderBookWire&, const LadderBookWire&) = default;
};

struct TimeAndSaleEntryWire {
  std::int64_t time = 0;  // required
  std::optional<std::string> exchangeCode;
  double price = 0;  // required
  double size = 0;   // required
  std::optional<std::string> type;
  friend bool operator==(const TimeAndSaleEntryWire&, const TimeAndSaleEntryWire&) = default;
};

struct TimeAndSaleSymbolWire {
  std::string symbol;  // required
  std::vector<TimeAndSaleEntryWire> list;
  friend bool operator==(const TimeAndSaleSymbolWire&, const TimeAndSaleSymbolWire&) = default;
};

}  // namespace larkdesk::dxtrade

namespace larkdesk::json {
template <>
Result<dxtrade::DxTradeAccount> from_json<dxtrade::DxTradeAccount>(Element e);
template <>
Result<dxtrade::AccountsBody> from_json<dxtrade::AccountsBody>(Element e);
template <>
Result<dxtrade::AccountMetricsBody> from_json<dxtrade::AccountMetricsBody>(Element e);
template <>
Result<dxtrade::QuoteWire> from_json<dxtrade::QuoteWire>(Element e);
template <>
Result<dxtrade::TradeWire> from_json<dxtrade::TradeWire>(Element e);
template <>
Result<dxtrade::SummaryWire> from_json<dxtrade::SummaryWire>(Element e);
template <>
Result<dxtrade::ShortLocateDestinationsBody> from_json<dxtrade::ShortLocateDestinationsBody>(
    Element e);
template <>
Result<dxtrade::ShortLocateOrderWire> from_json<dxtrade::ShortLocateOrderWire>(Element e);
template <>
Result<dxtrade::ShortLocateUpdateBody> from_json<dxtrade::ShortLocateUpdateBody>(Element e);
template <>
Result<dxtrade::DefaultRoutesBody> from_json<dxtrade::DefaultRoutesBody>(Element e);
template <>
Result<dxtrade::UserSettingsBody> from_json<dxtrade::UserSettingsBody>(Element e);
template <>
Result<dxtrade::LadderSymbolWire> from_json<dxtrade::LadderSymbolWire>(Element e);
template <>
Result<dxtrade::LadderExchangeWire> from_json<dxtrade::LadderExchangeWire>(Element e);
template <>
Result<dxtrade::LadderLevelWire> from_json<dxtrade::LadderLevelWire>(Element e);
template <>
Result<dxtrade::LadderBookWire> from_json<dxtrade::LadderBookWire>(Element e);
template <>
Result<dxtrade::TimeAndSaleEntryWire> from_json<dxtrade::TimeAndSaleEntryWire>(Element e);
template <>
Result<dxtrade::TimeAndSaleSymbolWire> from_json<dxtrade::TimeAndSaleSymbolWire>(Element e);

}  // namespace larkdesk::json
