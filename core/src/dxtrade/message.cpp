#include "dxtrade/message.hpp"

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

bool is_short_locate_update(std::string_view type) {
  return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
         type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST";
}

/// The conversion of a type whose body is a list of records: `body.list<R>()` decodes them,
/// absent when they do not all decode. Sets `out` (absent when the body does not fit) and answers
/// true for such a type; false for every other type.
template <typename ListBody>
bool convert_list(std::string_view type, const std::string& account_id, const ListBody& body,
                  std::optional<DxTradeMessage>& out) {
  out.reset();
  if (type == "ORDERS") {
    if (auto orders = body.template list<Order>()) {
      for (Order& o : *orders) complete_order(o, account_id);
      out = msg::Orders{account_id, std::move(*orders)};
    }
  } else if (type == "POSITIONS") {
    if (auto positions = body.template list<Position>())
      out = msg::Positions{account_id, std::move(*positions)};
  } else if (type == "QUOTE") {
    if (auto records = body.template list<QuoteWire>())
      out = msg::Quotes{quotes_from_wire(std::move(*records))};
  } else if (type == "TRADE") {
    if (auto records = body.template list<TradeWire>())
      out = msg::Trades{trades_from_wire(std::move(*records))};
  } else if (type == "SUMMARY") {
    // Decoded only to reject malformed bodies; summaries carry nothing the state keeps.
    if (body.template list<SummaryWire>()) out = msg::Summaries{};
  } else if (type == "SHORT_LOCATE_ORDER") {
    if (auto records = body.template list<ShortLocateOrderWire>()) {
      msg::ShortLocateOrders orders;
      for (ShortLocateOrderWire& r : *records)
        orders.requests.push_back(short_locate_from_order(std::move(r)));
      out = std::move(orders);
    }
  } else if (type == "INSTRUMENTS") {
    if (auto instruments = body.template list<Instrument>())
      out = msg::Instruments{std::move(*instruments)};
  } else if (type == "LADDER") {
    if (auto books = body.template list<LadderBookWire>()) out = msg::Ladder{std::move(*books)};
  } else if (type == "TIME_AND_SALE") {
    if (auto symbols = body.template list<TimeAndSaleSymbolWire>())
      out = msg::TimeAndSale{std::move(*symbols)};
  } else {
    return false;
  }
  return true;
}

/// A list body held by the parsed envelope.
struct ParsedList {
  const std::optional<Element>& body;

  template <typename R>
  std::optional<std::vector<R>> list() const {
    if (!body || !body->is_array()) return std::nullopt;
    std::optional<std::vector<R>> items;
    if (!json::read_record_list<R>(*body, items)) return std::nullopt;
    return items;
  }
};

/// The conversion for one known type; absent when the body does not fit it.
std::optional<DxTradeMessage> convert(std::string_view type, const std::string& account_id,
                                      const std::optional<Element>& body) {
  if (std::optional<DxTradeMessage> m; convert_list(type, account_id, ParsedList{body}, m))
    return m;
  if (type == "ACCOUNT_METRICS") {
    auto b = decode_object<AccountMetricsBody>(body);
    if (!b || !b->allMetrics) return std::nullopt;
    return msg::AccountMetrics{std::move(*b->allMetrics), account_id};
  }
  if (is_short_locate_update(type)) {
    auto b = decode_object<ShortLocateUpdateBody>(body);
    if (!b) return std::nullopt;
    auto request = short_locate_from_update(std::move(*b));
    if (!request) return std::nullopt;
    return msg::ShortLocateUpdate{std::move(*request)};
  }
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
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto b = decode_object<ShortLocateDestinationsBody>(body);
    if (!b) return std::nullopt;
    return msg::ShortLocateDestinations{std::move(b->destinationCodes)};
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
  if (type == "MESSAGE") {
    if (!body || !body->is_array()) return std::nullopt;
    auto rejections = extract_rejections(*body);
    if (rejections.empty()) return std::nullopt;
    return msg::OrderRejections{std::move(rejections)};
  }
  return std::nullopt;
}

std::string account_text(const WsEnvelope& env) {
  return env.accountId ? value_to_string(*env.accountId) : std::string();
}

}  // namespace

DxTradeMessage WsEnvelope::into_message() && {
  if (auto m = convert(type, account_text(*this), body)) return std::move(*m);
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

// One parser per thread for every message: a fresh one would allocate its buffers, and fault
// their pages in, for each message again. Nothing parsed outlives a call. The buffers take about
// 15 bytes per byte of capacity: a parser grown by a message up to 1 MiB keeps about 15 MiB; one
// grown by a larger message gives its buffers back at once.
constexpr std::size_t kKeepCapacity = 1 << 20;

/// The elements of a list body, each a piece of the message's text parsed on its own. The
/// envelope is an object holding the list, so an element may nest two levels less than a text.
class ElementList {
 public:
  ElementList(const std::vector<std::string_view>& elements, const char* readable_end)
      : elements_(elements), readable_end_(readable_end) {}
  ~ElementList() { parser().release(kKeepCapacity); }

  /// Every element decoded as R; absent when one does not parse (see parsed()) or decode. The
  /// elements after one that does not decode are still parsed, as the whole text would be.
  template <typename R>
  std::optional<std::vector<R>> list() const {
    std::vector<R> items;
    json::detail::reserve_records(items, elements_.size());
    bool decoded = true;
    for (std::string_view element : elements_) {
      auto root = parse(element);
      if (!root) return parsed_ = false, std::nullopt;
      if (decoded && !json::from_json_into<R>(*root, items.emplace_back())) decoded = false;
    }
    if (!decoded) return std::nullopt;
    return items;
  }

  /// False once an element did not parse: the message's text is not JSON.
  bool parsed() const { return parsed_; }

  /// The list as compact JSON text, as json::to_text gives it for the whole list.
  std::string compact_text() const {
    std::string text = "[";
    for (std::string_view element : elements_) {
      if (text.size() > 1) text += ',';
      if (auto root = parse(element)) text += json::to_text(*root);
    }
    return text += ']';
  }

 private:
  static json::ReusedParser& parser() {
    thread_local json::ReusedParser parser(json::kMaxDepth - 2);
    return parser;
  }
  Result<Element> parse(std::string_view element) const {
    const char* end = element.data() + element.size();
    return parser().parse(element, static_cast<std::size_t>(readable_end_ - end));
  }

  const std::vector<std::string_view>& elements_;
  const char* readable_end_;
  mutable bool parsed_ = true;
};

/// Decodes the whole text with one parse of it.
std::optional<DxTradeMessage> message_whole(std::string_view text, std::size_t readable_past_end,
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

/// Decodes a text whose body is the list `list`: the envelope is parsed with an empty list in
/// the body's place, and a list of records one element at a time, so that no parse covers the
/// whole of a big push (its index takes several times the text's size). The result is the whole
/// text's: the pieces are the text's own bytes, and the separators between them were checked.
std::optional<DxTradeMessage> message_split(std::string_view text, std::size_t readable_past_end,
                                            std::string* owner, const json::MemberList& list) {
  std::string envelope_text;
  envelope_text.reserve(text.size() - (list.value_end - list.value_begin) + 2);
  envelope_text.append(text.substr(0, list.value_begin))
      .append("[]")
      .append(text.substr(list.value_end));
  auto doc = json::parse(envelope_text);
  if (!doc) return std::nullopt;
  // An envelope that does not decode here does not decode in the whole text either.
  auto env = decode_envelope(doc->root());
  if (!env) return std::nullopt;
  const ElementList elements(list.elements, text.data() + text.size() + readable_past_end);
  std::optional<DxTradeMessage> message;
  if (!convert_list(env->type, account_text(*env), elements, message))
    return message_whole(text, readable_past_end, owner);
  if (!elements.parsed()) return std::nullopt;
  if (!message) message = msg::Unknown{std::string(env->type), RawJson{elements.compact_text()}};
  if (owner) std::string().swap(*owner);
  return message;
}

}  // namespace

std::optional<DxTradeMessage> message_from_text(std::string_view text) {
  return message_from_text(text, 0, nullptr);
}

std::optional<DxTradeMessage> message_from_text(std::string_view text,
                                                std::size_t readable_past_end, std::string* owner,
                                                std::size_t split_lists_from) {
  if (text.size() >= split_lists_from) {
    if (std::optional<json::MemberList> list = json::find_member_list(text, "body"))
      return message_split(text, readable_past_end, owner, *list);
  }
  return message_whole(text, readable_past_end, owner);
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
