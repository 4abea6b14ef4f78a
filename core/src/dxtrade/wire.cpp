/*
 * Decodes parsed JSON elements into the typed records of the DXtrade wire format. Each from_json
 * specialisation pairs JSON keys with members and readers in a table and hands it to decode_record
 * together with the record's name. How strict a key is depends on the helper that made its entry:
 * required_field and defaulted_field both refuse null and differ only when the key is absent.
 * Nested records and lists come in through read_record and read_record_list, which lead back to
 * the from_json of the inner type. The tables are function-local statics, built on first use and
 * shared by later calls, so they must not hold anything that belongs to one message.
 */
#include "dxtrade/wire.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

namespace larkdesk::dxtrade {

using json::Element;

// ---- helpers ------------------------------------------------------------------------------

std::string value_to_string(Element e) {
  // Gives text for any JSON type: null becomes empty, a string loses its quotes, and booleans,
  // arrays and objects fall through to their JSON text. The account id below relies on this to
  // accept both a number and a string.
  if (e.is_null()) return "";
  if (e.is_string()) return std::string(std::string_view(e));
  if (e.is_number()) return json::number_text(e);
  return json::to_text(e);
}

namespace {

/// A decimal floating-point number filling the whole text ("12.5", "-1e3", "+2", "inf").
std::optional<double> parse_decimal(std::string_view s) {
  // std::from_chars does not accept a leading plus, so one is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Covers an empty text as well as a lone "+".
  if (s.empty() || s.front() == '+') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // Both tests are needed. The error code catches text that does not start with a number and
  // values out of range such as "1e999"; the end pointer catches leftovers, as in "12.5x". Leading
  // spaces are refused too, since from_chars does not skip them.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

// Reads a price that may arrive as a number, as text or as null. Null and NaN succeed with an
// empty out, clearing what it held before, whereas a failure returns before out is touched. So
// "12.5" gives 12.5, "NaN" gives no value, and "abc" or true is an error.
Status deserialize_nan_as_none(Element e, std::optional<double>& out) {
  if (e.is_null()) return out.reset(), Status{};
  if (e.is_number()) {
    double d = 0;
    // get returns an error code in which zero is success, so a true condition means the read
    // failed. Integers are converted to double here, so 12 is accepted like 12.0.
    if (e.get_double().get(d)) return fail(json::invalid_type(e, "a number or a string"));
    if (std::isnan(d)) return out.reset(), Status{};
    out = d;
    return {};
  }
  if (e.is_string()) {
    std::string_view s(e);
    // The two common spellings are settled without parsing. The isnan test after parse_decimal
    // catches others that from_chars accepts, such as "NAN" or "-nan".
    if (s == "NaN" || s == "nan") return out.reset(), Status{};
    auto d = parse_decimal(s);
    if (!d) return fail(Error::json(fmt::format("invalid float literal: {}", json::to_text(e))));
    if (std::isnan(*d)) return out.reset(), Status{};
    out = *d;
    return {};
  }
  return fail(json::invalid_type(e, "a number or a string"));
}

// ---- field kinds of the wire records ---------------------------------------------------

namespace {

/// Reads a non-null value into a plain member; null is an error.
template <typename T, typename M, typename OptReader>
std::function<Status(Element, T&)> plain_reader(M T::*member, OptReader reader,
                                                std::string_view expected) {
  // The lambda lives on in a static table, so it captures by value. That copies only the view in
  // expected, not its characters, so the text must last for the whole program, as a string literal
  // does.
  return [member, reader, expected](Element e, T& out) -> Status {
    // This test has to precede the reader. A reader such as read_route_map treats null as success
    // with no value, and the member would then silently keep its default.
    if (e.is_null()) return fail(json::invalid_type(e, expected));
    // The shared readers write into an optional, while the member is a plain M, so the value
    // passes through a temporary and is moved over only after success. On an error the member
    // stays as it was.
    std::optional<M> value;
    auto st = reader(e, value);
    if (!st) return st;
    if (value) out.*member = std::move(*value);
    return {};
  };
}

/// Absent: the member keeps its default; null is an error.
template <typename T, typename M, typename OptReader>
json::Field<T> defaulted_field(std::string_view key, M T::*member, OptReader reader,
                               std::string_view expected) {
  // Leaves out the third value of the entry, which required_field sets to true; the handling of a
  // value that is present is the same in both.
  return {key, plain_reader(member, reader, expected)};
}

/// Absent or null is an error.
template <typename T, typename M, typename OptReader>
json::Field<T> required_field(std::string_view key, M T::*member, OptReader reader,
                              std::string_view expected) {
  return {key, plain_reader(member, reader, expected), true};
}

// Names of the expected types for error messages. They view string literals and so outlive the
// tables whose readers hold them.
constexpr std::string_view kText = "a string";
constexpr std::string_view kInteger = "i64";
constexpr std::string_view kNumber = "f64";
constexpr std::string_view kList = "a sequence";
constexpr std::string_view kMap = "a map";

/// An object from text to (an object from text to text).
Status read_route_map(Element e, std::optional<event::RouteMap>& out) {
  // Null succeeds with an empty result here; it becomes an error only through plain_reader, which
  // checks for it beforehand.
  if (e.is_null()) return out.reset(), Status{};
  simdjson::dom::object obj;
  if (e.get_object().get(obj)) return fail(json::invalid_type(e, kMap));
  // Routes are gathered in a local map and moved to out at the end, so an error halfway leaves out
  // unchanged. The input {"A1": {"STOCK": "SMART"}} gives one outer entry holding one inner pair.
  event::RouteMap routes;
  for (auto [key, value] : obj) {
    std::optional<std::map<std::string, std::string>> inner;
    // inner is dereferenced below and so must hold a map; a null is turned away before
    // read_text_map sees it.
    if (value.is_null()) return fail(json::invalid_type(value, kMap));
    auto st = json::read_text_map(value, inner);
    if (!st) return st;
    // emplace does not overwrite, and its second result is false when the key is already there.
    // simdjson yields repeated keys one by one, so a duplicate is reported instead of one of the
    // two being chosen silently.
    if (!routes.emplace(std::string(key), std::move(*inner)).second)
      return fail(json::duplicate_field(key));
  }
  out = std::move(routes);
  return {};
}

}  // namespace

}  // namespace larkdesk::dxtrade

// ---- decoders -----------------------------------------------------------------------------

namespace larkdesk::json {

using namespace larkdesk::dxtrade;

template <>
Result<DxTradeAccount> from_json<DxTradeAccount>(Element e) {
  using T = DxTradeAccount;
  // The id has its own lambda because it may be of any JSON type. The trailing true demands the
  // key, yet null is not refused as it is by required_field: it becomes an empty id.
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
  // A missing availableAccounts keeps the member's default, but an explicit null fails the record.
  static const std::vector<Field<T>> kFields = {
      field("currentAccount", &T::currentAccount, read_record<DxTradeAccount>),
      defaulted_field("availableAccounts", &T::availableAccounts, read_record_list<DxTradeAccount>,
                      kList),
  };
  return decode_record(e, "AccountsBody", kFields);
}

namespace {

const std::vector<Field<AccountMetricsBody>>& account_metrics_body_fields() {
  using T = AccountMetricsBody;
  // Being local to the function, the table is built at the first call and does not depend on the
  // order in which globals of different source files are initialised. C++ also makes this first
  // construction safe between threads.
  static const std::vector<Field<T>> kFields = {
      field("allMetrics", &T::allMetrics, read_record<AccountMetrics>),
  };
  return kFields;
}

}  // namespace

template <>
Result<AccountMetricsBody> from_json<AccountMetricsBody>(Element e) {
  return decode_record(e, "AccountMetricsBody", account_metrics_body_fields());
}

namespace {

const std::vector<Field<QuoteWire>>& quote_fields() {
  using T = QuoteWire;
  // Prices here use read_number, not the reader that turns "NaN" text into no value; SummaryWire
  // uses that one for its prices.
  static const std::vector<Field<T>> kFields = {
      field("symbol", &T::symbol, read_text), field("bid", &T::bid, read_number),
      field("ask", &T::ask, read_number),     field("markPrice", &T::markPrice, read_number),
      field("date", &T::date, read_integer),
  };
  return kFields;
}

}  // namespace

template <>
Result<QuoteWire> from_json<QuoteWire>(Element e) {
  return decode_record(e, "QuoteWire", quote_fields());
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
  // The day prices and the previous close go through deserialize_nan_as_none, so a "NaN" text
  // leaves that price empty and the rest of the summary is still decoded. The two counts are read
  // as integers.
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
  // Only orderId must be present. The defaulted entries may be missing but not null, so "state":
  // null fails the whole order, while leaving state out keeps the member's default. rejectReason
  // is the one entry made with plain field.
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

namespace {

const std::vector<Field<ShortLocateUpdateBody>>& short_locate_update_fields() {
  using T = ShortLocateUpdateBody;
  // Unlike ShortLocateOrderWire, no entry is marked as required, not even the ids, so code that
  // uses an update has to check for the values it needs. expiresAt is read as text and
  // expirationTime as an integer, so the two are not interchangeable.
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
  return kFields;
}

}  // namespace

template <>
Result<ShortLocateUpdateBody> from_json<ShortLocateUpdateBody>(Element e) {
  return decode_record(e, "ShortLocateUpdateBody", short_locate_update_fields());
}

template <>
Result<DefaultRoutesBody> from_json<DefaultRoutesBody>(Element e) {
  using T = DefaultRoutesBody;
  // The key must be present and not null, but an empty object is valid and gives an empty map.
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
  // Both parts are needed to identify a book: depth_body asks for each symbol under two model
  // filters, so the symbol alone would not tell the two books apart.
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
  // A level without a price or a size is an error, since a default of either could pass for real
  // market data. The breakdown by exchange may be missing.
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
  // The expected type is spelled out because the k constants name only basic kinds. Either side
  // may be absent, so a book with bids and no asks key still decodes.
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
  // size is read as a number here, while ladder sizes are read as integers, so the two members
  // differ in type.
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
  // The symbol is given once for the whole list and the entries do not repeat it, so code that
  // splits the list must carry the symbol along. A missing list keeps the default.
  static const std::vector<Field<T>> kFields = {
      required_field("symbol", &T::symbol, read_text, kText),
      defaulted_field("list", &T::list, read_record_list<TimeAndSaleEntryWire>, kList),
  };
  return decode_record(e, "TimeAndSaleSymbolWire", kFields);
}

}  // namespace larkdesk::json
