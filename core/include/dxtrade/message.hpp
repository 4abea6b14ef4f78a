#pragma once
// The typed form of one DXtrade push message (DxTradeMessage): how one is read from its text
// (message_reader.cpp, dispatching on its type in message_dispatch.cpp) and the broker events it
// stands for (message_events.cpp).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker_event.hpp"
#include "dxtrade/wire.hpp"
#include "error.hpp"
#include "types.hpp"

namespace larkdesk::dxtrade {

namespace msg {
// A message whose payload is a broker event's is that event's record; the others carry the
// platform's records until into_broker_events converts them.
struct Accounts {
  std::vector<DxTradeAccount> accounts;
  std::optional<DxTradeAccount> current;
  friend bool operator==(const Accounts&, const Accounts&) = default;
};
using event::AccountMetrics;
using event::AccountSwitched;
using event::Instruments;
using event::Orders;
using event::Positions;
struct Quotes {
  std::vector<PriceQuote> quotes;
  friend bool operator==(const Quotes&, const Quotes&) = default;
};
struct Trades {
  std::vector<PriceQuote> quotes;
  friend bool operator==(const Trades&, const Trades&) = default;
};
/// Summary records are decoded and dropped: always empty.
struct Summaries {
  std::vector<PriceQuote> quotes;
  friend bool operator==(const Summaries&, const Summaries&) = default;
};
using event::ShortLocateDestinations;
using event::ShortLocateUpdate;
struct ShortLocateOrders {
  std::vector<ShortLocateRequest> requests;
  friend bool operator==(const ShortLocateOrders&, const ShortLocateOrders&) = default;
};
using event::DefaultRoutes;
using event::UserSettings;
struct Ladder {
  std::vector<LadderBookWire> books;
  friend bool operator==(const Ladder&, const Ladder&) = default;
};
struct TimeAndSale {
  std::vector<TimeAndSaleSymbolWire> symbols;
  friend bool operator==(const TimeAndSale&, const TimeAndSale&) = default;
};
struct OrderRejections {
  std::vector<event::OrderRejection> rejections;
  friend bool operator==(const OrderRejections&, const OrderRejections&) = default;
};
/// An unknown type, or a body that did not decode; produces no event.
struct Unknown {
  std::string type;
  RawJson body;  // compact JSON text as received ("null" when absent)
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace msg

/// The variant index is the message's position in the protocol's list.
using DxTradeMessage =
    std::variant<msg::Accounts, msg::AccountSwitched, msg::AccountMetrics, msg::Orders,
                 msg::Positions, msg::Instruments, msg::Quotes, msg::Trades, msg::Summaries,
                 msg::ShortLocateDestinations, msg::ShortLocateUpdate, msg::ShortLocateOrders,
                 msg::DefaultRoutes, msg::UserSettings, msg::Ladder, msg::TimeAndSale,
                 msg::OrderRejections, msg::Unknown>;

/// A message of this many bytes or more whose body is a list of records is read one element at
/// a time (see message_from_text).
inline constexpr std::size_t kSplitListsFrom = std::size_t{1} << 20;

/// Parses one envelope text and converts it (leading and trailing white space allowed, nothing
/// else after the JSON value); absent when it does not decode.
std::optional<DxTradeMessage> message_from_text(std::string_view text);

/// The same for a text inside a larger buffer: `readable_past_end` bytes after the text belong
/// to the buffer and may be read (from json::kParsePadding on, the text is parsed in place, not
/// copied). `owner`, when given, is the string holding the text: it is emptied, and its memory
/// freed, as soon as the text is no longer read. A text of `split_lists_from` bytes or more whose
/// body is a list of records has its envelope and each element parsed on their own, so that no
/// parser's index covers a whole big push; the result is the same as from one parse.
std::optional<DxTradeMessage> message_from_text(std::string_view text,
                                                std::size_t readable_past_end, std::string* owner,
                                                std::size_t split_lists_from = kSplitListsFrom);

/// The events a message stands for, in order (possibly none). Never fails.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

}  // namespace larkdesk::dxtrade
