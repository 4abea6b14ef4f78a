// Short-locate side of the simulated platform: issue (Pending, then Quoted after a delay),
// accept and decline, and the wire forms of a locate.
#include <algorithm>
#include <cmath>

#include "platform.hpp"

namespace dxsim {

using nlohmann::json;

// Maps the status kept in a locate to the state name used in order listings. PENDING has no line
// of its own and takes the last return, as does a status not listed.
std::string Platform::locate_wire_state(const std::string& status) {
  if (status == "QUOTED") return "LOCATE_OFFER_RECEIVED";
  if (status == "ACCEPTED") return "LOCATE_OFFER_ACCEPTED";
  if (status == "FAILED") return "REJECTED";
  if (status == "EXPIRED") return "EXPIRED";
  if (status == "DECLINED") return "DECLINED";
  return "PRICE_INQUIRED";
}

// The offer quantity stays 0 while the locate is pending, and the fill fields stay 0 until it is
// accepted. If the account is not found, its id also serves as the code.
json Platform::locate_order_wire(const Locate& l) const {
  const json* acct = find_account(l.account);
  return {{"orderId", l.id},
          {"accountId", l.account},
          {"accountCode", acct ? acct->value("accountCode", l.account) : l.account},
          {"createdTime", l.created_ms},
          {"state", locate_wire_state(l.status)},
          {"symbol", l.symbol},
          {"requestedQuantity", l.requested},
          {"offerQuantity", l.status == "PENDING" ? 0 : l.available},
          {"filledQuantity", l.status == "ACCEPTED" ? l.available : 0},
          {"offerPrice", l.rate},
          {"fillPrice", l.status == "ACCEPTED" ? l.rate : 0.0},
          {"totalPrice", l.total},
          {"provider", l.destination},
          {"expiresIn", l.expires_ms}};
}

json Platform::locate_update_body(const Locate& l) const {
  json b = {{"id", std::to_string(l.id)},
            {"requestId", std::to_string(l.id)},
            {"symbol", l.symbol},
            {"requestedQuantity", l.requested},
            {"destination", l.destination},
            {"status", l.status}};
  // A locate that failed with nothing available carries no offer fields, while an accepted,
  // declined or expired one still shows the offer it had.
  if (l.status != "PENDING" && l.available > 0) {
    b["availableQuantity"] = l.available;
    b["rate"] = l.rate;
    b["ratePerShare"] = l.rate;
    b["totalCost"] = l.total;
    b["expirationTime"] = l.expires_ms;
  }
  b["createdTime"] = l.created_ms;
  return b;
}

// An empty account matches any account, which the delayed quote relies on. Ids are compared as
// text, so "007" does not find locate 7.
Platform::Locate* Platform::find_locate(const std::string& account, const std::string& id) {
  for (Locate& l : locates_)
    if (std::to_string(l.id) == id && (account.empty() || l.account == account)) return &l;
  return nullptr;
}

// Checks the request, stores a pending locate and pushes it, then schedules the quote and answers
// at once. The client learns the price from a later push, not from this answer.
HttpResponse Platform::locate_issue(const Target& t) {
  auto account = t.get("accountId");
  auto symbol = t.get("symbol");
  auto quantity = t.get("quantity");
  if (!account || !symbol || !quantity) return error(400, "Missing accountId, symbol or quantity");
  if (s_.failing("locate-422")) return error(422, "Quantity too large");
  if (s_.failing("locate-failed")) return ok_json(json{{"status", "FAILED"}, {"message", "Not available"}});
  if (!find_account(*account)) return error(422, "Unknown account");
  long long qty = 0;
  try {
    size_t used = 0;
    qty = std::stoll(*quantity, &used);
    // stoll stops at the first character that is not part of a number, so "10x" reads 10 but uses
    // 2 of 3 characters and is turned into 0. Text without digits or out of range throws. All of
    // these end in the 422 below.
    if (used != quantity->size()) qty = 0;
  } catch (...) {
    qty = 0;
  }
  if (qty <= 0) return error(422, "Quantity must be a positive integer");
  if (symbol->empty()) return error(422, "Missing symbol");

  Locate l;
  l.id = next_locate_id_++;
  l.account = *account;
  l.symbol = *symbol;
  l.destination = s_.locate_destinations.empty() ? "LOCATE" : s_.locate_destinations.front();
  l.status = "PENDING";
  l.requested = qty;
  l.created_ms = now_ms();
  locates_.push_back(l);
  json aid = account_id_value(l.account);
  push({envelope("SHORT_LOCATE_UPDATE", aid, locate_update_body(l))});

  long long id = l.id;
  // Captures the id, not a pointer, and looks the locate up again when the delay is over, since
  // the list may have changed by then.
  auto quote = [this, id] {
    Locate* q = find_locate("", std::to_string(id));
    // Quotes a locate just once, and only while it is still pending.
    if (!q || q->status != "PENDING") return;
    q->available = std::min(q->requested, s_.locate_max_quantity);
    q->rate = s_.locate_rates.contains(q->symbol) && s_.locate_rates[q->symbol].is_number()
                  ? s_.locate_rates[q->symbol].get<double>()
                  : s_.locate_default_rate;
    // Rounds to whole cents: 130 shares at 0.0123 cost 1.599, which becomes 1.60.
    q->total = std::round(q->rate * static_cast<double>(q->available) * 100.0) / 100.0;
    q->expires_ms = now_ms() + s_.locate_expiry_seconds * 1000;
    // With a maximum quantity of 0 nothing is available, so the locate fails instead of being
    // quoted.
    q->status = q->available > 0 ? "QUOTED" : "FAILED";
    push({envelope("SHORT_LOCATE_UPDATE", account_id_value(q->account), locate_update_body(*q))});
  };
  // Without a schedule hook the locate stays pending.
  if (hooks_.schedule) hooks_.schedule(s_.locate_quote_delay, quote);
  return ok_json(json{{"status", "PENDING"}, {"id", std::to_string(l.id)}});
}

// Accepts or declines a quoted locate. The two requests name the id parameter differently, and an
// answer to a locate in another state gets a 409, so a second accept is refused.
HttpResponse Platform::locate_answer(const Target& t, bool accept) {
  auto account = t.get("accountId");
  auto id = t.get(accept ? "shortLocateOrderId" : "locateId");
  if (!account || !id) return error(400, "Missing accountId or locate id");
  Locate* l = find_locate(*account, *id);
  if (!l) return error(404, "Locate " + *id + " not found");
  if (l->status != "QUOTED") return error(409, "Locate " + *id + " is not quoted (" + l->status + ")");
  // Expiry is noticed here, when the client answers too late: the status changes and is pushed
  // before the refusal. An answer in the very millisecond of expiry still counts.
  if (l->expires_ms > 0 && l->expires_ms < now_ms()) {
    l->status = "EXPIRED";
    push({envelope("SHORT_LOCATE_UPDATE", account_id_value(l->account), locate_update_body(*l))});
    return error(409, "Locate " + *id + " has expired");
  }
  l->status = accept ? "ACCEPTED" : "DECLINED";
  push({envelope("SHORT_LOCATE_UPDATE", account_id_value(l->account), locate_update_body(*l))});
  return ok_json(json{{"status", "OK"}, {"id", *id}});
}

}  // namespace dxsim
