/*
 * Converts decoded wire records into the broker-neutral ones and fills gaps in orders. The wire
 * records are taken by value so that their strings can be moved out. Incomplete input does not
 * raise an error here: a record is skipped, a field stays empty or takes a fallback, or the whole
 * result is absent. The two status functions serve two different vocabularies, one for order
 * states and one for update statuses, and each is used by its own short-locate conversion.
 */
#include "normalize.hpp"

#include <utility>

namespace larkdesk::dxtrade {

using json::Element;

std::string render_instant(std::int64_t ms) { return epoch_ms_to_iso(ms); }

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
  quotes.reserve(records.size());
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
  quotes.reserve(records.size());
  for (TradeWire& r : records) {
    if (!r.symbol) continue;
    PriceQuote q;
    // Bid and ask keep their defaults, since a trade record supplies neither; quotes_from_wire
    // leaves the volume alone in the same way.
    q.last = r.last;
    q.time = r.time;
    q.volume = r.volume;
    q.symbol = std::move(*r.symbol);
    quotes.push_back(std::move(q));
  }
  return quotes;
}

// Only absent fields are written, so a value the platform sent wins over a derived one. A field
// whose sources are absent too stays absent.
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
        // Taking the smallest key makes the choice independent of the order of the keys in the
        // text. The comparison is by characters, not by number: of "9" and "10" it picks "10". The
        // key is copied because it refers into doc, which ends with this block.
        if (!smallest || key < std::string_view(*smallest)) smallest = std::string(key);
      }
      if (smallest) order.instrument = std::move(smallest);
    }
  }
  // The sign of the quantity decides: -100 gives SELL, while 100 and 0 both give BUY.
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  if (!order.tif) order.tif = order.timeInForce;
  // An order's times are written straight into its texts: a history holds them by the hundred
  // thousand, and a heap string between would be allocated and copied once more.
  if (!order.issueTime && order.createdTime)
    order.issueTime = epoch_ms_to_iso_text(*order.createdTime).view();
  // The last fill counts before the last modification when both are present.
  if (!order.transactionTime && (order.lastFillTime || order.modifiedTime))
    order.transactionTime =
        epoch_ms_to_iso_text(order.lastFillTime ? *order.lastFillTime : *order.modifiedTime).view();
}

ShortLocateStatus status_from_order_state(std::string_view state) {
  if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED")
    return ShortLocateStatus::Accepted;
  if (state == "REJECTED") return ShortLocateStatus::Failed;
  if (state == "EXPIRED") return ShortLocateStatus::Expired;
  // An unlisted state, the empty one included, counts as still pending instead of failing the
  // record.
  return ShortLocateStatus::Pending;
}

ShortLocateStatus status_from_update_status(std::string_view s) {
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
  // A refusal by the user is Declined, whereas a plain "REJECTED" falls to Failed below.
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
  // An offer of less than one share leaves the quote absent, so a request without an offer is not
  // shown as having one at price zero.
  if (r.offerQuantity >= 1) {
    ShortLocateQuote q;
    // The value is rendered as an instant in epoch milliseconds; below 1 the text stays empty, so
    // that 0 does not become a date in 1970.
    q.expires_at = r.expiresIn >= 1 ? render_instant(r.expiresIn) : "";
    q.available_quantity = r.offerQuantity;
    q.rate_per_share = r.offerPrice;
    q.total_cost = r.totalPrice;
    req.quote = std::move(q);
  }
  if (r.createdTime >= 1) req.created_at = render_instant(r.createdTime);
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
  req.symbol = std::move(b.symbol).value_or("");
  req.destination = std::move(b.destination).value_or("");
  // The requested quantity wins over the plain one, and 0 stands in when neither was sent.
  req.quantity = b.requestedQuantity ? *b.requestedQuantity : b.quantity.value_or(0);
  req.status = b.status ? status_from_update_status(*b.status) : ShortLocateStatus::Pending;
  // Any one of these three is enough for a quote; a total cost or an expiry alone creates none.
  if (b.availableQuantity || b.rate || b.ratePerShare) {
    ShortLocateQuote q;
    q.rate_per_share = b.ratePerShare ? *b.ratePerShare : b.rate.value_or(0.0);
    q.available_quantity = b.availableQuantity.value_or(req.quantity);
    // Without a sent total the cost is rate times quantity. With a rate of 0.02, no available
    // quantity and 500 requested, the quantity falls back to 500 and the cost is 10.
    q.total_cost =
        b.totalCost ? *b.totalCost : q.rate_per_share * static_cast<double>(q.available_quantity);
    // An expiry sent as text is kept as it came; only the numeric form is rendered.
    if (b.expiresAt) {
      q.expires_at = std::move(*b.expiresAt);
    } else if (b.expirationTime) {
      q.expires_at = render_instant(*b.expirationTime);
    }
    req.quote = std::move(q);
  }
  if (b.createdTime) req.created_at = render_instant(*b.createdTime);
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
    // An absent member compares unequal to any value, so an item without the category is skipped
    // like one of another category.
    if (string_member(obj, "messageCategory") != std::optional<std::string_view>("TRADE_LOG"))
      continue;
    simdjson::dom::object params;
    if (obj.at_key("parametersTO").get_object().get(params)) continue;
    if (string_member(params, "orderStatus") != std::optional<std::string_view>("REJECTED"))
      continue;
    event::OrderRejection r;
    r.reason = std::string(string_member(params, "rejectReason").value_or(""));
    r.symbol = std::string(string_member(params, "symbol").value_or(""));
    // The order key is preferred to the order code; with neither, the rejection is still reported,
    // with its code left at the default.
    if (auto key = string_member(params, "orderKey")) {
      r.code = std::string(*key);
    } else if (auto code = string_member(params, "orderCode")) {
      r.code = std::string(*code);
    }
    if (r.reason.empty()) continue;
    found.push_back(std::move(r));
  }
  return found;
}

}  // namespace larkdesk::dxtrade
