/*
 * Flattens one typed message into broker events. into_broker_events owns the message and visits it
 * with an EventMapper, whose overloads append to one vector and move the strings out of the
 * message as they go. One message can give no event, one, or one for each record, in the order of
 * the records.
 */
#include <type_traits>
#include <utility>

#include "dxtrade/message.hpp"

namespace larkdesk::dxtrade {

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
      // Books with any other filter give no event, so a Ladder message can yield an empty result.
      if (book.orderBookSymbol.modelFilter != "ORDER") continue;
      out.emplace_back(event::Ladder{std::move(book.orderBookSymbol.symbol),
                                     ladder_levels(std::move(book.bids)),
                                     ladder_levels(std::move(book.asks))});
    }
  }
  void operator()(msg::TimeAndSale& m) {
    for (TimeAndSaleSymbolWire& s : m.symbols) {
      for (TimeAndSaleEntryWire& t : s.list) {
        // The symbol is copied, not moved, because every entry in the list needs it; a move would
        // leave it empty for the second entry.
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
  // The mapper is passed as an lvalue, so the visit fills this object and its vector can be taken
  // afterwards.
  std::visit(mapper, message);
  // A member of a local is not moved implicitly on return; without std::move the whole vector
  // would be copied.
  return std::move(mapper.out);
}

}  // namespace larkdesk::dxtrade
