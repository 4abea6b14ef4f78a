#pragma once
// Dispatch of one push message on its type: the envelope it arrives in, and the conversion of
// its body into the typed message. Shared by the message readers (message_reader.cpp).

#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/message.hpp"
#include "json/json_decode.hpp"
#include "normalize.hpp"

namespace larkdesk::dxtrade {

/// One pushed message as it arrives: {"type": text, "accountId": any, "body": any}, or the
/// array [type, accountId, body]. Absent "accountId" and "body" (std::nullopt) mean JSON null.
/// The type and the elements refer into the parsed document the envelope was decoded from, which
/// must outlive the envelope.
struct WsEnvelope {
  std::string_view type;
  std::optional<json::Element> accountId;
  std::optional<json::Element> body;

  /// Dispatches on the type and decodes the body. Never fails: an unknown type or a body that
  /// does not decode gives msg::Unknown.
  DxTradeMessage into_message() &&;
};

/// Decodes an envelope from a JSON element ("type" required and a string; a key given twice is
/// an error). The element's document must outlive the envelope.
Result<WsEnvelope> decode_envelope(json::Element e);

/// The envelope's account id as text ("" when absent).
std::string account_text(const WsEnvelope& env);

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

}  // namespace larkdesk::dxtrade
