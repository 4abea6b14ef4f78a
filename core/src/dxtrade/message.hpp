#pragma once
// The typed form of one DXtrade push message (DxTradeMessage), the envelope it arrives in
// (WsEnvelope), and the mapping of messages onto broker events.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker_event.hpp"
#include "dxtrade/wire.hpp"
#include "error.hpp"
#include "json/json_decode.hpp"
#include "types.hpp"

namespace larkdesk::dxtrade {

namespace msg {
// A message whose payload is a broker event's is that event's record; the others carry the
// platform's records until into_broker_events converts them.
struct Accounts {
  std::vector<DxTradeAccount> accounts;
  std::optional<DxTradeAccount> current;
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
};
/// Summary records are decoded and dropped: always empty.
struct Summaries {
  std::vector<PriceQuote> quotes;
};
using event::ShortLocateDestinations;
using event::ShortLocateUpdate;
struct ShortLocateOrders {
  std::vector<ShortLocateRequest> requests;
};
using event::DefaultRoutes;
using event::UserSettings;
struct Ladder {
  std::vector<LadderBookWire> books;
};
struct TimeAndSale {
  std::vector<TimeAndSaleSymbolWire> symbols;
};
struct OrderRejections {
  std::vector<event::OrderRejection> rejections;
};
/// An unknown type, or a body that did not decode; produces no event.
struct Unknown {
  std::string type;
  RawJson body;  // compact JSON text as received ("null" when absent)
};
}  // namespace msg

/// The variant index is the message's position in the protocol's list.
using DxTradeMessage =
    std::variant<msg::Accounts, msg::AccountSwitched, msg::AccountMetrics, msg::Orders,
                 msg::Positions, msg::Instruments, msg::Quotes, msg::Trades, msg::Summaries,
                 msg::ShortLocateDestinations, msg::ShortLocateUpdate, msg::ShortLocateOrders,
                 msg::DefaultRoutes, msg::UserSettings, msg::Ladder, msg::TimeAndSale,
                 msg::OrderRejections, msg::Unknown>;

/// One pushed message as it arrives: {"type": text, "accountId": any, "body": any}, or the
/// array [type, accountId, body]. Absent "accountId" and "body" (std::nullopt) mean JSON null.
/// The type and the elements refer into the parsed document the envelope was decoded from, which
/// must outlive the envelope.
struct WsEnvelope {
  std::string_view type;
  std::optional<json::Element> accountId;
  std::optional<json::Element> body;

  /// Dispatches on the type and decodes the body. Never fails: an unknown type or a body that
  /// does not decode gives msg::Unknown. May write the "[ws] ORDER REJECTED" lines.
  DxTradeMessage into_message() &&;
};

/// Decodes an envelope from a JSON element ("type" required and a string; a key given twice is
/// an error). The element's document must outlive the envelope.
Result<WsEnvelope> decode_envelope(json::Element e);

/// Parses one envelope text and converts it (leading and trailing white space allowed, nothing
/// else after the JSON value); absent when it does not decode.
std::optional<DxTradeMessage> message_from_text(std::string_view text);

/// The same for a text inside a larger buffer: `readable_past_end` bytes after the text belong
/// to the buffer and may be read (from json::kParsePadding on, the text is parsed in place, not
/// copied). `owner`, when given, is the string holding the text: it is emptied, and its memory
/// freed, as soon as the text is parsed.
std::optional<DxTradeMessage> message_from_text(std::string_view text,
                                                std::size_t readable_past_end, std::string* owner);

/// message_from_text decodes the frequent types (ORDERS, POSITIONS, QUOTE, ACCOUNT_METRICS and
/// the short-locate updates) with simdjson's on-demand parser, and everything else, or anything
/// that parser cannot decode exactly as the DOM decoder would, with the DOM. An envelope of
/// kSplitListsFrom bytes or more whose body is a list has each element parsed on its own, so that
/// the parser's index never covers a whole big push.
inline constexpr std::size_t kSplitListsFrom = std::size_t{1} << 20;

/// The two halves alone, for tests: the on-demand one gives absent for every text it leaves to
/// the DOM; `split_lists_from` stands for kSplitListsFrom.
std::optional<DxTradeMessage> message_from_text_on_demand(
    std::string_view text, std::size_t split_lists_from = kSplitListsFrom);
std::optional<DxTradeMessage> message_from_text_dom(std::string_view text);

/// The events a message stands for, in order (possibly none). Never fails.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

}  // namespace larkdesk::dxtrade
