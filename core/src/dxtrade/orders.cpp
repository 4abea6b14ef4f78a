// Order entry, cancel and close of DxTradeHandle.

#include <fmt/format.h>

#include "answer_json.hpp"
#include "dxtrade/dxtrade.hpp"
#include "dxtrade/requests.hpp"

namespace larkdesk::dxtrade {
namespace {

// The line of the pre-check answer: its buying-power figures, or the body itself.
std::string pre_check_line(std::string_view body) {
  // Only resultingBP must be present and a number; the other two figures fall back to 0 and false.
  // An answer with just a resultingBP of 1234.5 is logged as resultingBP=1234.50,
  // estimatedBPEffect=0.0000, PDT=false.
  auto j = answer_json(body);
  if (!j.is_discarded() && j.is_object()) {
    auto bp = j.find("resultingBP");
    if (bp != j.end() && bp->is_number()) {
      double effect = 0;
      auto e = j.find("estimatedBPEffect");
      if (e != j.end() && e->is_number()) effect = e->get<double>();
      bool pdt = false;
      auto m = j.find("metrics");
      if (m != j.end() && m->is_object()) {
        auto p = m->find("potentialDayTrader");
        // The type test comes before get<bool>(), so a potentialDayTrader of another type counts
        // as false.
        pdt = p != m->end() && p->is_boolean() && p->get<bool>();
      }
      return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
                         bp->get<double>(), effect, pdt);
    }
  }
  return fmt::format("[order] pre-check response: {}", first_chars(body, 500));
}

// Maps a failed send to an Error and otherwise hands on the text of the answer; the order, cancel
// and close calls all end here.
Result<std::string> answer_text(net::HttpResult answer) {
  if (!answer) return fail(net::to_error(answer.error()));
  return net::body_text(*answer);
}

}  // namespace

// Builds the body once and posts it twice, first to the pre-check and then to the order endpoint.
// The result comes from the second call alone; the first only adds lines to the log.
Result<std::string> DxTradeHandle::place_order(std::string_view symbol, std::string_view side,
                                               double quantity, std::string_view order_type,
                                               std::optional<double> limit_price,
                                               std::optional<double> stop_price,
                                               std::string_view tif,
                                               std::optional<std::string_view> position_effect,
                                               std::optional<std::string_view> instrument_id) {
  // With no current account the order is still built and sent, with an empty account text.
  std::string account = current_account().value_or("");
  // The id becomes part of the shared body, so the pre-check and the order carry the same one.
  std::string request_id =
      fmt::format("gwt-uid-{}-{}", request_number(random_uuid()), f_.tracking_id);
  std::string body = order_body(OrderParams{symbol, side, quantity, order_type, limit_price,
                                            stop_price, tif, position_effect, instrument_id},
                                account, f_.default_stock_route, request_id);
  net::Headers headers = auth_headers();
  f_.env->diag.line(fmt::format("[order] payload: {}", body));

  // The platform's own front end asks for the buying-power effect first; it never stops the
  // order.
  std::string pre_url = f_.base_url + "/api/prospectiveMetrics/orders/single";
  f_.env->diag.line(fmt::format("[order] POST {} (pre-check)", pre_url));
  // Headers and body are copied into this request because the order below needs them again; only
  // that last send may move them.
  auto pre = f_.http_client->send({"POST", pre_url, headers, body});
  if (!pre) {
    f_.env->diag.line(
        fmt::format("[order] pre-check failed (continuing): {}", pre.error().description));
  } else {
    auto text = net::body_text(*pre);
    // A body that cannot be read is logged as an empty answer, and the order goes on.
    f_.env->diag.line(pre_check_line(text ? *text : std::string()));
  }

  std::string url = f_.base_url + "/api/orders/single";
  f_.env->diag.line(fmt::format("[order] POST {} (order)", url));
  return answer_text(f_.http_client->send({"POST", url, std::move(headers), std::move(body)}));
}

Result<std::string> DxTradeHandle::cancel_order(std::string_view account_id,
                                                std::string_view order_id) {
  return answer_text(
      json_call("DELETE", cancel_order_url(f_.base_url, account_id, order_id), std::nullopt));
}

Result<std::string> DxTradeHandle::close_position(std::string_view position_code,
                                                  std::string_view symbol) {
  // The account stays optional here and close_body receives its absence as such, unlike in
  // place_order, where it turns into an empty text.
  std::optional<std::string> account = current_account();
  // The second part is a new UUID for each close, where place_order uses the handle's tracking id.
  std::string request_id =
      fmt::format("gwt-uid-{}-{}", request_number(random_uuid()), uuid_text(random_uuid()));
  return answer_text(json_call("POST", f_.base_url + "/api/positions/close",
                               close_body(account, position_code, symbol, request_id)));
}

}  // namespace larkdesk::dxtrade
