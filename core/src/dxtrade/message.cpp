#include "dxtrade/message.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "dxtrade/normalize.hpp"
#include "json/member_list.hpp"

namespace larkdesk::dxtrade {

using json::Element;

namespace {

/// A body that must be an object (or array) decoding as R.
template <typename R>
Result<R> decode_object(const std::optional<Element>& body) {
  if (!body) return fail(Error::json("invalid type: null, expected a record"));
  return json::from_json<R>(*body);
}

/// A body that must be an array whose every element decodes as R.
template <typename R>
Result<std::vector<R>> decode_list(const std::optional<Element>& body) {
  if (!body || !body->is_array()) return fail(Error::json("invalid type, expected a sequence"));
  std::optional<std::vector<R>> items;
  auto st = json::read_record_list<R>(*body, items);
  if (!st) return tl::unexpected(st.error());
  return std::move(*items);
}

bool is_short_locate_update(std::string_view type) {
  return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
         type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST";
}

/// The types push channels carry most: decoded on demand first (see message_from_text).
bool is_frequent(std::string_view type) {
  return type == "ORDERS" || type == "POSITIONS" || type == "QUOTE" || type == "ACCOUNT_METRICS" ||
         is_short_locate_update(type);
}

/// The conversion of a frequent type, for either parser: `body.object<R>()` and `body.list<R>()`
/// decode the body, giving something that tests false when it does not fit. Absent when it does
/// not fit.
template <typename Body>
std::optional<DxTradeMessage> convert_frequent(std::string_view type, const std::string& account_id,
                                               const Body& body) {
  if (type == "ACCOUNT_METRICS") {
    auto b = body.template object<AccountMetricsBody>();
    if (!b || !b->allMetrics) return std::nullopt;
    return msg::AccountMetrics{std::move(*b->allMetrics), account_id};
  }
  if (type == "ORDERS") {
    auto orders = body.template list<Order>();
    if (!orders) return std::nullopt;
    for (Order& o : *orders) complete_order(o, account_id);
    return msg::Orders{account_id, std::move(*orders)};
  }
  if (type == "POSITIONS") {
    auto positions = body.template list<Position>();
    if (!positions) return std::nullopt;
    return msg::Positions{account_id, std::move(*positions)};
  }
  if (type == "QUOTE") {
    auto records = body.template list<QuoteWire>();
    if (!records) return std::nullopt;
    return msg::Quotes{quotes_from_wire(std::move(*records))};
  }
  if (is_short_locate_update(type)) {
    auto b = body.template object<ShortLocateUpdateBody>();
    if (!b) return std::nullopt;
    auto request = short_locate_from_update(std::move(*b));
    if (!request) return std::nullopt;
    return msg::ShortLocateUpdate{std::move(*request)};
  }
  return std::nullopt;
}

struct DomBody {
  const std::optional<Element>& body;
  template <typename R>
  Result<R> object() const {
    return decode_object<R>(body);
  }
  template <typename R>
  Result<std::vector<R>> list() const {
    return decode_list<R>(body);
  }
};

/// The conversion for one known type; absent when the body does not fit it.
std::optional<DxTradeMessage> convert(std::string_view type, const std::string& account_id,
                                      const std::optional<Element>& body) {
  if (is_frequent(type)) return convert_frequent(type, account_id, DomBody{body});
  if (type == "ACCOUNTS") {
    auto b = decode_object<AccountsBody>(body);
    if (!b) return std::nullopt;
    return msg::Accounts{std::move(b->availableAccounts), std::move(b->currentAccount)};
  }
  if (type == "ACCOUNT_SWITCHED") {
    std::string_view id;
    simdjson::dom::object obj;
    if (!body || body->get_object().get(obj) || obj.at_key("accountId").get_string().get(id))
      id = {};
    return msg::AccountSwitched{std::string(id)};
  }
  if (type == "TRADE") {
    auto records = decode_list<TradeWire>(body);
    if (!records) return std::nullopt;
    return msg::Trades{trades_from_wire(std::move(*records))};
  }
  if (type == "SUMMARY") {
    // Decoded only to reject malformed bodies; summaries carry nothing the state keeps.
    if (!decode_list<SummaryWire>(body)) return std::nullopt;
    return msg::Summaries{};
  }
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto b = decode_object<ShortLocateDestinationsBody>(body);
    if (!b) return std::nullopt;
    return msg::ShortLocateDestinations{std::move(b->destinationCodes)};
  }
  if (type == "SHORT_LOCATE_ORDER") {
    auto records = decode_list<ShortLocateOrderWire>(body);
    if (!records) return std::nullopt;
    msg::ShortLocateOrders out;
    for (ShortLocateOrderWire& r : *records)
      out.requests.push_back(short_locate_from_order(std::move(r)));
    return out;
  }
  if (type == "INSTRUMENTS") {
    auto instruments = decode_list<Instrument>(body);
    if (!instruments) return std::nullopt;
    return msg::Instruments{std::move(*instruments)};
  }
  if (type == "CMEG_DEFAULT_BROKERAGE_ROUTING") {
    auto b = decode_object<DefaultRoutesBody>(body);
    if (!b) return std::nullopt;
    return msg::DefaultRoutes{std::move(b->defaultRoutes)};
  }
  if (type == "USER_SETTINGS") {
    auto b = decode_object<UserSettingsBody>(body);
    if (!b) return std::nullopt;
    return msg::UserSettings{std::move(b->settings)};
  }
  if (type == "LADDER") {
    auto books = decode_list<LadderBookWire>(body);
    if (!books) return std::nullopt;
    return msg::Ladder{std::move(*books)};
  }
  if (type == "TIME_AND_SALE") {
    auto symbols = decode_list<TimeAndSaleSymbolWire>(body);
    if (!symbols) return std::nullopt;
    return msg::TimeAndSale{std::move(*symbols)};
  }
  if (type == "MESSAGE") {
    if (!body || !body->is_array()) return std::nullopt;
    auto rejections = extract_rejections(*body);
    if (rejections.empty()) return std::nullopt;
    return msg::OrderRejections{std::move(rejections)};
  }
  return std::nullopt;
}

}  // namespace

DxTradeMessage WsEnvelope::into_message() && {
  std::string account_id = accountId ? value_to_string(*accountId) : std::string();
  if (auto m = convert(type, account_id, body)) return std::move(*m);
  return msg::Unknown{std::string(type), RawJson{body ? json::to_text(*body) : "null"}};
}

Result<WsEnvelope> decode_envelope(Element e) {
  WsEnvelope env;
  bool have_type = false;
  auto set = [&](std::size_t i, Element v) -> Status {
    switch (i) {
      case 0: {
        std::string_view s;
        if (v.get_string().get(s)) return fail(json::invalid_type(v, "a string"));
        env.type = s;
        have_type = true;
        return {};
      }
      case 1:
        if (!v.is_null()) env.accountId = v;
        return {};
      default:
        if (!v.is_null()) env.body = v;
        return {};
    }
  };
  auto st = json::detail::decode_fields(
      e, "WsEnvelope", 3,
      [](std::string_view key) -> std::optional<std::size_t> {
        if (key == "type") return 0;
        if (key == "accountId") return 1;
        if (key == "body") return 2;
        return std::nullopt;
      },
      set);
  if (!st) return tl::unexpected(st.error());
  if (!have_type) return fail(json::missing_field("type"));
  return env;
}

namespace {

struct OnDemandBody {
  json::OnDemandValue* body;  // null when absent or JSON null

  /// The body held by `value`: none for JSON null (consumed).
  static OnDemandBody of(json::OnDemandValue& value) {
    return {json::is_null_on_demand(value) ? nullptr : &value};
  }
  template <typename R>
  std::optional<R> object() const {
    std::optional<R> out;
    if (!body || !json::decode_on_demand_into<R>(*body, out.emplace())) return std::nullopt;
    return out;
  }
  template <typename R>
  std::optional<std::vector<R>> list() const {
    std::optional<std::vector<R>> items;
    if (!body || !json::read_record_list<R>(*body, items)) return std::nullopt;
    return items;
  }
};

/// The type of an envelope that starts as the platform writes it, {"type":"NAME",...; empty for
/// any other start.
std::string_view leading_type(std::string_view text) {
  constexpr std::string_view kStart = R"({"type":")";
  if (text.substr(0, kStart.size()) != kStart) return {};
  std::string_view rest = text.substr(kStart.size());
  std::size_t end = rest.find_first_of("\\\"");
  if (end == std::string_view::npos || rest[end] != '"') return {};
  return rest.substr(0, end);
}

/// The body of an envelope whose list was split off (see message_split): each element is
/// parsed on its own, so the parser's index covers one record at a time, not the whole message.
struct SplitListBody {
  json::OnDemandParser& parser;
  const std::vector<std::string_view>& elements;
  const char* readable_end;  // the bytes up to here may be read past an element

  template <typename R>
  std::optional<R> object() const {
    return std::nullopt;
  }
  template <typename R>
  std::optional<std::vector<R>> list() const {
    std::optional<std::vector<R>> items(std::in_place);
    json::detail::reserve_records(*items, elements.size());
    for (std::string_view element : elements) {
      simdjson::ondemand::document doc;
      json::OnDemandValue value;
      if (!parser.iterate(
              element, static_cast<std::size_t>(readable_end - (element.data() + element.size())),
              doc) ||
          doc.get_value().get(value) ||
          !json::decode_on_demand_into<R>(value, items->emplace_back()) ||
          doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    }
    return items;
  }
};

/// One envelope text read with the on-demand parser: its type, its account and every other key,
/// each once, and nothing after it. `convert_body(type, account, value)` converts the body
/// (`value` null when the envelope has none) into an optional result, which is returned.
/// Absent when the DOM decoder has to decide.
template <typename ConvertBody,
          typename Out = std::invoke_result_t<const ConvertBody&, const std::string&,
                                              const std::string&, json::OnDemandValue*>>
Out envelope_on_demand(json::OnDemandParser& parser, std::string_view text,
                       std::size_t readable_past_end, const ConvertBody& convert_body) {
  simdjson::ondemand::document doc;
  if (!parser.iterate(text, readable_past_end, doc)) return std::nullopt;
  // First pass: the type, the account and every other key, each key once. The body is read
  // when the type and the account came before it, as the platform sends them; otherwise it is
  // skipped and read in a second pass.
  simdjson::ondemand::object obj;
  if (doc.get_object().get(obj)) return std::nullopt;
  std::optional<std::string> type;
  std::optional<std::string> account_id;
  bool have_type = false;
  bool have_account = false;
  bool have_body = false;
  Out message;
  json::detail::UnknownKeys unknown;
  for (auto member : obj) {
    std::string_view key;
    if (member.error() || !json::detail::plain_key(member.value_unsafe(), key)) return std::nullopt;
    json::OnDemandValue& value = member.value_unsafe().value();
    if (key == "type") {
      if (have_type || !json::read_text(value, type) || !type || !is_frequent(*type))
        return std::nullopt;
      have_type = true;
    } else if (key == "accountId") {
      // As value_to_string: null is the empty text, a number its JSON text.
      if (have_account || !json::read_string_or_number(value, account_id)) return std::nullopt;
      have_account = true;
    } else if (key == "body") {
      if (have_body) return std::nullopt;
      have_body = true;
      if (have_type && have_account) {
        message = convert_body(*type, account_id.value_or(std::string()), &value);
        if (!message) return std::nullopt;
      }
    } else if (!unknown.insert(key) ||
               !json::detail::check_on_demand(value, json::kOnDemandUnknownDepth)) {
      return std::nullopt;
    }
  }
  // Nothing after the envelope: the iterator is past the last token (simdjson reports that as
  // OUT_OF_BOUNDS).
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  if (!have_type) return std::nullopt;
  if (message) return message;
  const std::string account = account_id.value_or(std::string());
  if (!have_body) return convert_body(*type, account, nullptr);
  // Second pass: the body.
  doc.rewind();
  if (doc.get_object().get(obj)) return std::nullopt;
  for (auto member : obj) {
    std::string_view key;
    if (member.error() || !json::detail::plain_key(member.value_unsafe(), key)) return std::nullopt;
    if (key != "body") continue;
    return convert_body(*type, account, &member.value_unsafe().value());
  }
  return std::nullopt;
}

/// An envelope whose body is a long list: the envelope is read with an empty list in the
/// body's place, then each element on its own (see SplitListBody). A big ORDERS push is read
/// without an index of all its bytes, which would take about three quarters of its size again.
std::optional<DxTradeMessage> message_split(json::OnDemandParser& parser, std::string_view text,
                                            std::size_t readable_past_end,
                                            const json::MemberList& list) {
  std::string envelope;
  envelope.reserve(text.size() - (list.value_end - list.value_begin) + 2);
  envelope.append(text.substr(0, list.value_begin))
      .append("[]")
      .append(text.substr(list.value_end));
  // The elements are read with `parser` once the envelope is known, so the envelope has a
  // parser of its own (it is a few dozen bytes).
  json::OnDemandParser envelope_parser;
  struct Envelope {
    std::string type;
    std::string account;
  };
  std::optional<Envelope> head = envelope_on_demand(
      envelope_parser, envelope, 0,
      [](const std::string& type, const std::string& account,
         json::OnDemandValue* value) -> std::optional<Envelope> {
        simdjson::ondemand::array empty;
        std::size_t n = 0;
        if (!value || value->get_array().get(empty) || empty.count_elements().get(n) || n != 0)
          return std::nullopt;
        return Envelope{type, account};
      });
  if (!head) return std::nullopt;
  return convert_frequent(
      head->type, head->account,
      SplitListBody{parser, list.elements, text.data() + text.size() + readable_past_end});
}

/// One envelope text decoded with the on-demand parser: the message, or absent when the DOM
/// decoder has to decide (a type that is not frequent, or anything the on-demand walk cannot
/// decode exactly as the DOM decoder would, errors included). A text of `split_from` bytes or
/// more whose body is a list is read element by element.
std::optional<DxTradeMessage> message_on_demand(json::OnDemandParser& parser, std::string_view text,
                                                std::size_t readable_past_end,
                                                std::size_t split_from) {
  if (std::string_view t = leading_type(text); !t.empty() && !is_frequent(t)) return std::nullopt;
  if (text.size() >= split_from) {
    if (std::optional<json::MemberList> list = json::find_member_list(text, "body"))
      return message_split(parser, text, readable_past_end, *list);
  }
  return envelope_on_demand(
      parser, text, readable_past_end,
      [](const std::string& type, const std::string& account, json::OnDemandValue* value) {
        return convert_frequent(type, account,
                                value ? OnDemandBody::of(*value) : OnDemandBody{nullptr});
      });
}

// One parser of each kind per thread for every message: a fresh one would allocate its buffers,
// and fault their pages in, for each message again. Nothing parsed outlives a call. The buffers
// take about 15 bytes per byte of capacity: a parser grown by a message up to 1 MiB keeps about
// 15 MiB; one grown by a larger message gives its buffers back at once.
constexpr std::size_t kKeepCapacity = 1 << 20;

std::optional<DxTradeMessage> message_from_dom(std::string_view text, std::size_t readable_past_end,
                                               std::string* owner) {
  thread_local json::ReusedParser parser;
  std::optional<DxTradeMessage> message;
  auto root = parser.parse(text, readable_past_end);
  // The parsed document holds its own copy of everything: the text can go before the records
  // are built, so a big message is not held twice while it is decoded.
  if (owner) std::string().swap(*owner);
  if (root) {
    if (auto env = decode_envelope(*root)) message = std::move(*env).into_message();
  }
  parser.release(kKeepCapacity);
  return message;
}

}  // namespace

std::optional<DxTradeMessage> message_from_text(std::string_view text) {
  return message_from_text(text, 0, nullptr);
}

std::optional<DxTradeMessage> message_from_text(std::string_view text,
                                                std::size_t readable_past_end, std::string* owner) {
  // The frequent types are decoded on demand, straight from the text (no DOM of it first); the
  // DOM decoder takes everything else, and whatever the on-demand walk leaves to it.
  thread_local json::OnDemandParser on_demand;
  std::optional<DxTradeMessage> message =
      message_on_demand(on_demand, text, readable_past_end, kSplitListsFrom);
  on_demand.release(kKeepCapacity);
  if (message) {
    if (owner) std::string().swap(*owner);
    return message;
  }
  return message_from_dom(text, readable_past_end, owner);
}

std::optional<DxTradeMessage> message_from_text_on_demand(std::string_view text,
                                                          std::size_t split_lists_from) {
  json::OnDemandParser parser;
  return message_on_demand(parser, text, 0, split_lists_from);
}

std::optional<DxTradeMessage> message_from_text_dom(std::string_view text) {
  return message_from_dom(text, 0, nullptr);
}

// ---- events -------------------------------------------------------------------------------

namespace {

std::vector<event::LadderLevel> ladder_levels(std::vector<LadderLevelWire> levels) {
  std::vector<event::LadderLevel> out;
  out.reserve(levels.size());
  for (LadderLevelWire& l : levels) {
    event::LadderLevel level{l.price, l.size, {}};
    for (LadderExchangeWire& mm : l.marketMakerTOs)
      level.market_makers.push_back({std::move(mm.exchangeCode), mm.size});
    out.push_back(std::move(level));
  }
  return out;
}

struct EventMapper {
  std::vector<BrokerEvent> out;

  void operator()(msg::Accounts& m) {
    event::Accounts e;
    for (DxTradeAccount& a : m.accounts) e.accounts.push_back(std::move(a).into_normalized());
    if (m.current) e.current = std::move(*m.current).into_normalized();
    out.emplace_back(std::move(e));
  }
  /// Messages that are an event's record already.
  template <typename Event>
  requires std::is_constructible_v<BrokerEvent, Event&&>
  void operator()(Event& m) { out.emplace_back(std::move(m)); }
  void price_updates(std::vector<PriceQuote>& quotes) {
    out.reserve(quotes.size());
    for (PriceQuote& q : quotes) out.emplace_back(event::PriceUpdate{std::move(q)});
  }
  void operator()(msg::Quotes& m) { price_updates(m.quotes); }
  void operator()(msg::Trades& m) { price_updates(m.quotes); }
  void operator()(msg::Summaries& m) { price_updates(m.quotes); }
  void operator()(msg::ShortLocateOrders& m) {
    out.reserve(m.requests.size());
    for (ShortLocateRequest& r : m.requests)
      out.emplace_back(event::ShortLocateUpdate{std::move(r)});
  }
  void operator()(msg::Ladder& m) {
    for (LadderBookWire& book : m.books) {
      if (book.orderBookSymbol.modelFilter != "ORDER") continue;
      out.emplace_back(event::Ladder{std::move(book.orderBookSymbol.symbol),
                                     ladder_levels(std::move(book.bids)),
                                     ladder_levels(std::move(book.asks))});
    }
  }
  void operator()(msg::TimeAndSale& m) {
    for (TimeAndSaleSymbolWire& s : m.symbols) {
      for (TimeAndSaleEntryWire& t : s.list) {
        out.emplace_back(
            event::TimeAndSale{s.symbol, t.exchangeCode.value_or(""), t.time, t.price, t.size});
      }
    }
  }
  void operator()(msg::OrderRejections& m) {
    for (event::OrderRejection& r : m.rejections) out.emplace_back(std::move(r));
  }
  void operator()(msg::Unknown&) {}
};

}  // namespace

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
  EventMapper mapper;
  std::visit(mapper, message);
  return std::move(mapper.out);
}

}  // namespace larkdesk::dxtrade
