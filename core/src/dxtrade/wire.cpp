#include "dxtrade/wire.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

namespace larkdesk::dxtrade {

using json::Element;

// ---- helpers ------------------------------------------------------------------------------

std::string value_to_string(Element e) {
  if (e.is_null()) return "";
  if (e.is_string()) return std::string(std::string_view(e));
  if (e.is_number()) return json::number_text(e);
  return json::to_text(e);
}

namespace {

/// A decimal floating-point number filling the whole text ("12.5", "-1e3", "+2", "inf").
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

Status deserialize_nan_as_none(Element e, std::optional<double>& out) {
  if (e.is_null()) return out.reset(), Status{};
  if (e.is_number()) {
    double d = 0;
    if (e.get_double().get(d)) return fail(json::invalid_type(e, "a number or a string"));
    if (std::isnan(d)) return out.reset(), Status{};
    out = d;
    return {};
  }
  if (e.is_string()) {
    std::string_view s(e);
    if (s == "NaN" || s == "nan") return out.reset(), Status{};
    auto d = parse_decimal(s);
    if (!d) return fail(Error::json(fmt::format("invalid float literal: {}", json::to_text(e))));
    if (std::isnan(*d)) return out.reset(), Status{};
    out = *d;
    return {};
  }
  return fail(json::invalid_type(e, "a number or a string"));
}

std::string render_instant(std::int64_t ms) { return epoch_ms_to_iso(ms); }

std::string render_now() {
  auto now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return render_instant(now.time_since_epoch().count());
}

// ---- field kinds of the wire records ---------------------------------------------------

namespace {

template <typename M>
using OptReader = Status (*)(Element, std::optional<M>&);

/// Reads a non-null value into a plain member; null is an error.
template <typename T, typename M>
std::function<Status(Element, T&)> plain_reader(M T::*member, OptReader<M> reader,
                                                std::string_view expected) {
  return [member, reader, expected](Element e, T& out) -> Status {
    if (e.is_null()) return fail(json::invalid_type(e, expected));
    std::optional<M> value;
    auto st = reader(e, value);
    if (!st) return st;
    if (value) out.*member = std::move(*value);
    return {};
  };
}

/// Absent: the member keeps its default; null is an error.
template <typename T, typename M>
json::Field<T> defaulted_field(std::string_view key, M T::*member, OptReader<M> reader,
                               std::string_view expected) {
  return {key, plain_reader(member, reader, expected)};
}

/// Absent or null is an error.
template <typename T, typename M>
json::Field<T> required_field(std::string_view key, M T::*member, OptReader<M> reader,
                              std::string_view expected) {
  return {key, plain_reader(member, reader, expected), true};
}

constexpr std::string_view kText = "a string";
constexpr std::string_view kInteger = "i64";
constexpr std::string_view kNumber = "f64";
constexpr std::string_view kList = "a sequence";
constexpr std::string_view kMap = "a map";

/// An object from text to (an object from text to text).
Status read_route_map(Element e, std::optional<event::RouteMap>& out) {
  if (e.is_null()) return out.reset(), Status{};
  simdjson::dom::object obj;
  if (e.get_object().get(obj)) return fail(json::invalid_type(e, kMap));
  event::RouteMap routes;
  for (auto [key, value] : obj) {
    std::optional<std::map<std::string, std::string>> inner;
    if (value.is_null()) return fail(json::invalid_type(value, kMap));
    auto st = json::read_text_map(value, inner);
    if (!st) return st;
    if (!routes.emplace(std::string(key), std::move(*inner)).second)
      return fail(json::duplicate_field(key));
  }
  out = std::move(routes);
  return {};
}

}  // namespace

// ---- conversions --------------------------------------------------------------------------

Account DxTradeAccount::into_normalized() && {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(accountCode);
  a.cash_type = std::move(cashType);
  a.trade_asset_types = std::move(tradeAssetTypes);
  a.currency = std::move(currency);
  a.paper = paperMoney;
  return a;
}

std::vector<PriceQuote> quotes_from_wire(std::vector<QuoteWire> records) {
  std::vector<PriceQuote> quotes;
  for (QuoteWire& r : records) {
    if (!r.symbol) continue;
    PriceQuote q;
    q.bid = r.bid;
    q.ask = r.ask;
    q.last = r.markPrice;
    q.time = r.date;
    q.symbol = std::move(*r.symbol);
    quotes.push_back(std::move(q));
  }
  return quotes;
}

std::vector<PriceQuote> trades_from_wire(std::vector<TradeWire> records) {
  std::vector<PriceQuote> quotes;
  for (TradeWire& r : records) {
    if (!r.symbol) continue;
    PriceQuote q;
    q.last = r.last;
    q.time = r.time;
    q.volume = r.volume;
    q.symbol = std::move(*r.symbol);
    quotes.push_back(std::move(q));
  }
  return quotes;
}

void complete_order(Order& order, const std::string& envelope_account_id) {
  if (!order.account && !envelope_account_id.empty()) order.account = envelope_account_id;
  if (!order.instrument && order.instruments) {
    // The raw list is kept as JSON text; only an object with keys names an instrument.
    auto doc = json::parse(order.instruments->text);
    simdjson::dom::object obj;
    if (doc && !doc->root().get_object().get(obj)) {
      std::optional<std::string> smallest;
      for (auto [key, value] : obj) {
        (void)value;
        if (!smallest || key < std::string_view(*smallest)) smallest = std::string(key);
      }
      if (smallest) order.instrument = std::move(smallest);
    }
  }
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  if (!order.tif) order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime) order.issueTime = epoch_ms_to_iso(*order.createdTime);
  if (!order.transactionTime && (order.lastFillTime || order.modifiedTime))
    order.transactionTime =
        epoch_ms_to_iso(order.lastFillTime ? *order.lastFillTime : *order.modifiedTime);
}

ShortLocateStatus status_from_order_state(std::string_view state) {
  if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED")
    return ShortLocateStatus::Accepted;
  if (state == "REJECTED") return ShortLocateStatus::Failed;
  if (state == "EXPIRED") return ShortLocateStatus::Expired;
  return ShortLocateStatus::Pending;
}

ShortLocateStatus status_from_update_status(std::string_view s) {
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
  if (s == "DECLINED" || s == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
  if (s == "EXPIRED" || s == "TIMEOUT") return ShortLocateStatus::Expired;
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return ShortLocateStatus::Failed;
  return ShortLocateStatus::Pending;
}

ShortLocateRequest short_locate_from_order(ShortLocateOrderWire r) {
  ShortLocateRequest req;
  req.id = std::to_string(r.orderId);
  req.symbol = std::move(r.symbol);
  req.destination = std::move(r.provider);
  if (r.offerQuantity >= 1) {
    ShortLocateQuote q;
    q.expires_at = r.expiresIn >= 1 ? render_instant(r.expiresIn) : "";
    q.available_quantity = r.offerQuantity;
    q.rate_per_share = r.offerPrice;
    q.total_cost = r.totalPrice;
    req.quote = std::move(q);
  }
  req.created_at = r.createdTime >= 1 ? render_instant(r.createdTime) : render_now();
  req.quantity = r.requestedQuantity;
  req.status = status_from_order_state(r.state);
  return req;
}

std::optional<ShortLocateRequest> short_locate_from_update(ShortLocateUpdateBody b) {
  ShortLocateRequest req;
  if (b.id) {
    req.id = std::move(*b.id);
  } else if (b.requestId) {
    req.id = std::move(*b.requestId);
  } else {
    return std::nullopt;
  }
  req.symbol = b.symbol.value_or("");
  req.destination = b.destination.value_or("");
  req.quantity = b.requestedQuantity ? *b.requestedQuantity : b.quantity.value_or(0);
  req.status = b.status ? status_from_update_status(*b.status) : ShortLocateStatus::Pending;
  if (b.availableQuantity || b.rate || b.ratePerShare) {
    ShortLocateQuote q;
    q.rate_per_share = b.ratePerShare ? *b.ratePerShare : b.rate.value_or(0.0);
    q.available_quantity = b.availableQuantity.value_or(req.quantity);
    q.total_cost =
        b.totalCost ? *b.totalCost : q.rate_per_share * static_cast<double>(q.available_quantity);
    if (b.expiresAt) {
      q.expires_at = std::move(*b.expiresAt);
    } else if (b.expirationTime) {
      q.expires_at = render_instant(*b.expirationTime);
    }
    req.quote = std::move(q);
  }
  req.created_at = b.createdTime ? render_instant(*b.createdTime) : render_now();
  return req;
}

namespace {

/// The member `key` of `obj` when it is a string.
std::optional<std::string_view> string_member(simdjson::dom::object obj, std::string_view key) {
  std::string_view s;
  if (obj.at_key(key).get_string().get(s)) return std::nullopt;
  return s;
}

}  // namespace

std::vector<event::OrderRejection> extract_rejections(Element body) {
  std::vector<event::OrderRejection> found;
  simdjson::dom::array arr;
  if (body.get_array().get(arr)) return found;
  for (Element item : arr) {
    simdjson::dom::object obj;
    if (item.get_object().get(obj)) continue;
    if (string_member(obj, "messageCategory") != std::optional<std::string_view>("TRADE_LOG"))
      continue;
    simdjson::dom::object params;
    if (obj.at_key("parametersTO").get_object().get(params)) continue;
    if (string_member(params, "orderStatus") != std::optional<std::string_view>("REJECTED"))
      continue;
    event::OrderRejection r;
    r.reason = std::string(string_member(params, "rejectReason").value_or(""));
    r.symbol = std::string(string_member(params, "symbol").value_or(""));
    if (auto key = string_member(params, "orderKey")) {
      r.code = std::string(*key);
    } else if (auto code = string_member(params, "orderCode")) {
      r.code = std::string(*code);
    }
    if (r.reason.empty()) continue;
    std::string line =
        fmt::format("[ws] ORDER REJECTED: symbol={} reason={}\n", r.symbol, r.reason);
    std::fwrite(line.data(), 1, line.size(), stderr);
    found.push_back(std::move(r));
  }
  return found;
}

}  // namespace larkdesk::dxtrade

// ---- decoders -----------------------------------------------------------------------------

namespace larkdesk::json {

using namespace larkdesk::dxtrade;

template <>
Result<DxTradeAccount> from_json<DxTradeAccount>(Element e) {
  using T = DxTradeAccount;
  static const std::vector<Field<T>> kFields = {
      {"id", [](Element v, T& out) { return out.id = value_to_string(v), Status{}; }, true},
      field("accountCode", &T::accountCode, read_text),
      field("paperMoney", &T::paperMoney, read_bool),
      field("cashType", &T::cashType, read_text),
      field("tradeAssetTypes", &T::tradeAssetTypes, read_text_list),
      field("currency", &T::currency, read_text),
  };
  return decode_record(e, "DxTradeAccount", kFields);
}

template <>
Result<AccountsBody> from_json<AccountsBody>(Element e) {
  using T = AccountsBody;
  static const std::vector<Field<T>> kFields = {
      field("currentAccount", &T::currentAccount, read_record<DxTradeAccount>),
      defaulted_field("availableAccounts", &T::availableAccounts, read_record_list<DxTradeAccount>,
                      kList),
  };
  return decode_record(e, "AccountsBody", kFields);
}

template <>
Result<AccountMetricsBody> from_json<AccountMetricsBody>(Element e) {
  using T = AccountMetricsBody;
  static const std::vector<Field<T>> kFields = {
      field("allMetrics", &T::allMetrics, read_record<AccountMetrics>),
  };
  return decode_record(e, "AccountMetricsBody", kFields);
}

template <>
Result<QuoteWire> from_json<QuoteWire>(Element e) {
  using T = QuoteWire;
  static const std::vector<Field<T>> kFields = {
      field("symbol", &T::symbol, read_text), field("bid", &T::bid, read_number),
      field("ask", &T::ask, read_number),     field("markPrice", &T::markPrice, read_number),
      field("date", &T::date, read_integer),
  };
  return decode_record(e, "QuoteWire", kFields);
}

template <>
Result<TradeWire> from_json<TradeWire>(Element e) {
  using T = TradeWire;
  static const std::vector<Field<T>> kFields = {
      field("symbol", &T::symbol, read_text),
      field("last", &T::last, read_number),
      field("volume", &T::volume, read_integer),
      field("quantity", &T::quantity, read_integer),
      field("time", &T::time, read_integer),
      field("lastDirection", &T::lastDirection, read_integer),
  };
  return decode_record(e, "TradeWire", kFields);
}

template <>
Result<SummaryWire> from_json<SummaryWire>(Element e) {
  using T = SummaryWire;
  static const std::vector<Field<T>> kFields = {
      field("symbol", &T::symbol, read_text),
      field("dayHigh", &T::dayHigh, deserialize_nan_as_none),
      field("dayLow", &T::dayLow, deserialize_nan_as_none),
      field("dayOpen", &T::dayOpen, deserialize_nan_as_none),
      field("dayClosePrice", &T::dayClosePrice, deserialize_nan_as_none),
      field("prevDayClose", &T::prevDayClose, deserialize_nan_as_none),
      field("openInterest", &T::openInterest, read_integer),
      field("quantity", &T::quantity, read_integer),
  };
  return decode_record(e, "SummaryWire", kFields);
}

template <>
Result<ShortLocateDestinationsBody> from_json<ShortLocateDestinationsBody>(Element e) {
  using T = ShortLocateDestinationsBody;
  static const std::vector<Field<T>> kFields = {
      defaulted_field("destinationCodes", &T::destinationCodes, read_text_list, kList),
  };
  return decode_record(e, "ShortLocateDestinationsBody", kFields);
}

template <>
Result<ShortLocateOrderWire> from_json<ShortLocateOrderWire>(Element e) {
  using T = ShortLocateOrderWire;
  static const std::vector<Field<T>> kFields = {
      required_field("orderId", &T::orderId, read_integer, kInteger),
      defaulted_field("accountId", &T::accountId, read_text, kText),
      defaulted_field("accountCode", &T::accountCode, read_text, kText),
      defaulted_field("createdTime", &T::createdTime, read_integer, kInteger),
      defaulted_field("state", &T::state, read_text, kText),
      defaulted_field("symbol", &T::symbol, read_text, kText),
      defaulted_field("requestedQuantity", &T::requestedQuantity, read_integer, kInteger),
      defaulted_field("offerQuantity", &T::offerQuantity, read_integer, kInteger),
      defaulted_field("filledQuantity", &T::filledQuantity, read_integer, kInteger),
      defaulted_field("offerPrice", &T::offerPrice, read_number, kNumber),
      defaulted_field("fillPrice", &T::fillPrice, read_number, kNumber),
      defaulted_field("totalPrice", &T::totalPrice, read_number, kNumber),
      defaulted_field("provider", &T::provider, read_text, kText),
      defaulted_field("expiresIn", &T::expiresIn, read_integer, kInteger),
      field("rejectReason", &T::rejectReason, read_text),
  };
  return decode_record(e, "ShortLocateOrderWire", kFields);
}

template <>
Result<ShortLocateUpdateBody> from_json<ShortLocateUpdateBody>(Element e) {
  using T = ShortLocateUpdateBody;
  static const std::vector<Field<T>> kFields = {
      field("id", &T::id, read_text),
      field("requestId", &T::requestId, read_text),
      field("symbol", &T::symbol, read_text),
      field("requestedQuantity", &T::requestedQuantity, read_integer),
      field("quantity", &T::quantity, read_integer),
      field("destination", &T::destination, read_text),
      field("status", &T::status, read_text),
      field("availableQuantity", &T::availableQuantity, read_integer),
      field("rate", &T::rate, read_number),
      field("ratePerShare", &T::ratePerShare, read_number),
      field("totalCost", &T::totalCost, read_number),
      field("expiresAt", &T::expiresAt, read_text),
      field("expirationTime", &T::expirationTime, read_integer),
      field("createdTime", &T::createdTime, read_integer),
      field("message", &T::message, read_text),
  };
  return decode_record(e, "ShortLocateUpdateBody", kFields);
}

template <>
Result<DefaultRoutesBody> from_json<DefaultRoutesBody>(Element e) {
  using T = DefaultRoutesBody;
  static const std::vector<Field<T>> kFields = {
      required_field("defaultRoutes", &T::defaultRoutes, read_route_map, kMap),
  };
  return decode_record(e, "DefaultRoutesBody", kFields);
}

template <>
Result<UserSettingsBody> from_json<UserSettingsBody>(Element e) {
  using T = UserSettingsBody;
  static const std::vector<Field<T>> kFields = {
      required_field("settings", &T::settings, read_text_map, kMap),
  };
  return decode_record(e, "UserSettingsBody", kFields);
}

template <>
Result<LadderSymbolWire> from_json<LadderSymbolWire>(Element e) {
  using T = LadderSymbolWire;
  static const std::vector<Field<T>> kFields = {
      required_field("symbol", &T::symbol, read_text, kText),
      required_field("modelFilter", &T::modelFilter, read_text, kText),
  };
  return decode_record(e, "LadderSymbolWire", kFields);
}

template <>
Result<LadderExchangeWire> from_json<LadderExchangeWire>(Element e) {
  using T = LadderExchangeWire;
  static const std::vector<Field<T>> kFields = {
      required_field("exchangeCode", &T::exchangeCode, read_text, kText),
      defaulted_field("size", &T::size, read_integer, kInteger),
  };
  return decode_record(e, "LadderExchangeWire", kFields);
}

template <>
Result<LadderLevelWire> from_json<LadderLevelWire>(Element e) {
  using T = LadderLevelWire;
  static const std::vector<Field<T>> kFields = {
      required_field("price", &T::price, read_number, kNumber),
      required_field("size", &T::size, read_integer, kInteger),
      defaulted_field("marketMakerTOs", &T::marketMakerTOs, read_record_list<LadderExchangeWire>,
                      kList),
  };
  return decode_record(e, "LadderLevelWire", kFields);
}

template <>
Result<LadderBookWire> from_json<LadderBookWire>(Element e) {
  using T = LadderBookWire;
  static const std::vector<Field<T>> kFields = {
      required_field("orderBookSymbol", &T::orderBookSymbol, read_record<LadderSymbolWire>,
                     "struct LadderSymbolWire"),
      defaulted_field("bids", &T::bids, read_record_list<LadderLevelWire>, kList),
      defaulted_field("asks", &T::asks, read_record_list<LadderLevelWire>, kList),
  };
  return decode_record(e, "LadderBookWire", kFields);
}

template <>
Result<TimeAndSaleEntryWire> from_json<TimeAndSaleEntryWire>(Element e) {
  using T = TimeAndSaleEntryWire;
  static const std::vector<Field<T>> kFields = {
      required_field("time", &T::time, read_integer, kInteger),
      field("exchangeCode", &T::exchangeCode, read_text),
      required_field("price", &T::price, read_number, kNumber),
      required_field("size", &T::size, read_number, kNumber),
      field("type", &T::type, read_text),
  };
  return decode_record(e, "TimeAndSaleEntryWire", kFields);
}

template <>
Result<TimeAndSaleSymbolWire> from_json<TimeAndSaleSymbolWire>(Element e) {
  using T = TimeAndSaleSymbolWire;
  static const std::vector<Field<T>> kFields = {
      required_field("symbol", &T::symbol, read_text, kText),
      defaulted_field("list", &T::list, read_record_list<TimeAndSaleEntryWire>, kList),
  };
  return decode_record(e, "TimeAndSaleSymbolWire", kFields);
}

}  // namespace larkdesk::json
