#pragma once
// Broker-neutral records. Records decoded from platform JSON name their fields by the JSON key.
// Every field is optional unless noted. The records carry no JSON: each adapter decodes its
// platform's answers into them (dxtrade/records.hpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opt_text.hpp"

namespace larkdesk {

template <typename T>
using Opt = std::optional<T>;

/// A JSON value kept as received, as compact JSON text.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

struct Account {
  std::string id;
  Opt<std::string> account_code;
  Opt<std::string> cash_type;
  Opt<std::vector<std::string>> trade_asset_types;
  Opt<std::string> currency;
  Opt<bool> paper;
  friend bool operator==(const Account&, const Account&) = default;
};

struct AccountMetrics {
  Opt<double> availableFunds;
  Opt<double> openPl;
  Opt<double> equity;
  Opt<double> initialMargin;
  Opt<double> maintenanceMargin;
  Opt<double> netLiquidation;
  Opt<double> cashWithoutLoan;
  Opt<double> stockBuyingPower;
  Opt<double> settledFunds;
  Opt<double> dayClosedPl;
  Opt<double> dayNetPl;
  Opt<double> dayOpenPl;
  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

struct PositionKey {
  Opt<std::string> instrumentId;  // string_or_number
  Opt<std::string> positionCode;
  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
  Opt<std::string> uid;
  Opt<std::string> accountId;
  Opt<PositionKey> positionKey;
  Opt<double> quantity;
  Opt<double> cost;
  Opt<double> costBasis;
  Opt<double> openCost;
  Opt<double> marginRate;
  Opt<std::int64_t> time;
  Opt<std::int64_t> modifiedTime;
  Opt<std::string> userLogin;
  Opt<RawJson> takeProfit;
  Opt<RawJson> stopLoss;
  Opt<std::string> symbol;
  friend bool operator==(const Position&, const Position&) = default;
};

struct OrderLeg {
  Opt<std::string> instrument;
  Opt<std::string> positionEffect;
  Opt<double> price;              // nan_as_none
  Opt<double> legRatio;           // nan_as_none
  Opt<double> quantity;           // nan_as_none
  Opt<double> filledQuantity;     // nan_as_none
  Opt<double> remainingQuantity;  // nan_as_none
  Opt<double> averagePrice;       // nan_as_none
  friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

/// One field of an order leg as the platform names it.
template <typename M>
struct OrderLegField {
  std::string_view key;
  M OrderLeg::*member;
};

/// Calls `visit(OrderLegField<M>)` for every field of an order leg, in the platform's order: the
/// one list of a leg's keys, for its decoder and its exports. Every number is nan_as_none.
template <typename Visit>
constexpr void for_each_order_leg_field(Visit&& visit) {
  using L = OrderLeg;
  visit(OrderLegField<Opt<std::string>>{"instrument", &L::instrument});
  visit(OrderLegField<Opt<std::string>>{"positionEffect", &L::positionEffect});
  visit(OrderLegField<Opt<double>>{"price", &L::price});
  visit(OrderLegField<Opt<double>>{"legRatio", &L::legRatio});
  visit(OrderLegField<Opt<double>>{"quantity", &L::quantity});
  visit(OrderLegField<Opt<double>>{"filledQuantity", &L::filledQuantity});
  visit(OrderLegField<Opt<double>>{"remainingQuantity", &L::remainingQuantity});
  visit(OrderLegField<Opt<double>>{"averagePrice", &L::averagePrice});
}

/// An order. Its texts are OptText (16 bytes, not 40): an order history holds them by the
/// hundred thousand.
struct Order {
  OptText account;
  OptText orderId;  // string_or_number
  OptText orderCode;
  Opt<std::int64_t> version;
  OptText clientOrderId;
  OptText actionCode;
  Opt<std::int64_t> legCount;
  OptText type;
  OptText instrument;
  OptText status;
  Opt<bool> finalStatus;
  OptText side;
  OptText tif;
  Opt<std::vector<OrderLeg>> legs;
  OptText issueTime;
  OptText transactionTime;
  OptText orderChainId;           // string_or_number
  Opt<double> quantity;           // nan_as_none
  Opt<double> limitPrice;         // nan_as_none
  Opt<double> averagePrice;       // nan_as_none
  Opt<double> filledQuantity;     // nan_as_none
  Opt<double> remainingQuantity;  // nan_as_none
  OptText rejectReason;
  OptText timeInForce;
  Opt<RawJson> instruments;
  Opt<std::int64_t> createdTime;
  Opt<std::int64_t> modifiedTime;
  Opt<std::int64_t> lastFillTime;
  friend bool operator==(const Order&, const Order&) = default;
};

/// One field of an order as the platform names it.
template <typename M>
struct OrderField {
  std::string_view key;
  M Order::*member;
  /// Written by the order exports (in the order of for_each_order_field).
  bool exported = true;
  /// A text that may also arrive as a number (kept as the number's JSON text).
  bool number_as_text = false;
};

/// Calls `visit(OrderField<M>)` for every field of an order, in the platform's order: the one
/// list of an order's keys, for its decoder and its exports.
template <typename Visit>
constexpr void for_each_order_field(Visit&& visit) {
  using O = Order;
  visit(OrderField<OptText>{"account", &O::account});
  visit(OrderField<OptText>{"orderId", &O::orderId, true, true});
  visit(OrderField<OptText>{"orderCode", &O::orderCode});
  visit(OrderField<Opt<std::int64_t>>{"version", &O::version});
  visit(OrderField<OptText>{"clientOrderId", &O::clientOrderId});
  visit(OrderField<OptText>{"actionCode", &O::actionCode});
  visit(OrderField<Opt<std::int64_t>>{"legCount", &O::legCount});
  visit(OrderField<OptText>{"type", &O::type});
  visit(OrderField<OptText>{"instrument", &O::instrument});
  visit(OrderField<OptText>{"status", &O::status});
  visit(OrderField<Opt<bool>>{"finalStatus", &O::finalStatus});
  visit(OrderField<OptText>{"side", &O::side});
  visit(OrderField<OptText>{"tif", &O::tif});
  visit(OrderField<Opt<std::vector<OrderLeg>>>{"legs", &O::legs});
  visit(OrderField<OptText>{"issueTime", &O::issueTime});
  visit(OrderField<OptText>{"transactionTime", &O::transactionTime});
  visit(OrderField<OptText>{"orderChainId", &O::orderChainId, true, true});
  visit(OrderField<Opt<double>>{"quantity", &O::quantity});
  visit(OrderField<Opt<double>>{"limitPrice", &O::limitPrice});
  visit(OrderField<Opt<double>>{"averagePrice", &O::averagePrice});
  visit(OrderField<Opt<double>>{"filledQuantity", &O::filledQuantity});
  visit(OrderField<Opt<double>>{"remainingQuantity", &O::remainingQuantity});
  visit(OrderField<OptText>{"rejectReason", &O::rejectReason});
  visit(OrderField<OptText>{"timeInForce", &O::timeInForce});
  visit(OrderField<Opt<RawJson>>{"instruments", &O::instruments, false});
  visit(OrderField<Opt<std::int64_t>>{"createdTime", &O::createdTime, false});
  visit(OrderField<Opt<std::int64_t>>{"modifiedTime", &O::modifiedTime, false});
  visit(OrderField<Opt<std::int64_t>>{"lastFillTime", &O::lastFillTime, false});
}

struct Instrument {
  Opt<std::string> id;  // string_or_number
  Opt<std::string> symbol;
  Opt<std::string> description;
  Opt<std::string> type;
  Opt<std::string> subtype;
  Opt<std::string> currency;
  Opt<std::int32_t> currencyPrecision;
  Opt<std::int32_t> precision;
  Opt<double> pipsSize;
  Opt<double> quantityIncrement;
  Opt<std::int32_t> quantityPrecision;
  Opt<double> priceIncrement;
  Opt<double> lotSize;
  Opt<double> multiplier;
  Opt<bool> open;
  Opt<std::string> tradingHours;
  Opt<std::map<std::string, std::string>> additionalFields;
  friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct SymbolSuggest {
  Opt<std::string> id;
  Opt<std::string> symbol;
  Opt<std::string> description;
  Opt<std::string> type;
  Opt<std::string> exchange;
  Opt<double> tick_size;
  friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

struct PriceQuote {
  Opt<double> bid;
  Opt<double> ask;
  Opt<double> last;
  Opt<std::int64_t> time;
  Opt<std::int64_t> volume;
  std::string symbol;
  friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

/// "Pending", "Quoted", ...: the value's name.
const char* to_string(ShortLocateStatus s);

struct ShortLocateQuote {
  std::string expires_at;
  std::int64_t available_quantity = 0;
  double rate_per_share = 0;
  double total_cost = 0;
  friend bool operator==(const ShortLocateQuote&, const ShortLocateQuote&) = default;
};

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  Opt<ShortLocateQuote> quote;
  std::string created_at;
  std::int64_t quantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

// ---- times --------------------------------------------------------------------------------

/// Milliseconds since the epoch as "%Y-%m-%dT%H:%M:%SZ" (UTC), the milliseconds dropped by
/// rounding down (-1 -> "1969-12-31T23:59:59Z"). Years -32767 to 32767 are representable; any
/// other value gives the empty text.
std::string epoch_ms_to_iso(std::int64_t ms);

/// The same text in a buffer of its own, for callers that copy it anyway (no heap string).
struct IsoTimeText {
  char data[32];
  std::size_t size = 0;
  std::string_view view() const { return {data, size}; }
};
IsoTimeText epoch_ms_to_iso_text(std::int64_t ms);

}  // namespace larkdesk
