// Symbol search, instrument details, push subscriptions and the order-history request of
// DxTradeHandle.

#include <fmt/format.h>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade/requests.hpp"

namespace larkdesk::dxtrade {
namespace {

// Sends a push-requesting call; its outcome is of no interest (the data arrives pushed).
void send_discarding(net::HttpResult answer) { (void)answer; }

}  // namespace

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view text) {
  auto answer = json_call("GET", search_symbol_url(f_.base_url, text), std::nullopt);
  if (!answer) return fail(net::to_error(answer.error()));
  return decode_symbol_search(answer->body);
}

Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) {
  auto answer = json_call("GET", instrument_info_url(f_.base_url, symbol), std::nullopt);
  if (!answer) return fail(net::to_error(answer.error()));
  return decode_instrument_info(answer->body);
}

Status DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  send_discarding(json_call("PUT", f_.base_url + "/api/instruments/subscribeInstrumentSymbols",
                            instruments_body(symbols)));
  send_discarding(json_call("PUT", f_.base_url + "/api/marketdata", add_remove_body(symbols, {})));
  return {};
}

Status DxTradeHandle::subscribe_depth(const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove) {
  send_discarding(json_call("PUT", f_.base_url + "/api/marketdepth", depth_body(add, remove)));
  return {};
}

Status DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
  send_discarding(json_call("PUT", f_.base_url + "/api/timeandsale", add_remove_body(add, remove)));
  return {};
}

Status DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  // The orders come pushed, but a refused request must not pass for an empty history.
  auto answer = json_call("POST", order_history_url(f_.base_url, from_ms, to_ms), "");
  if (!answer) return fail(net::to_error(answer.error()));
  return {};
}

}  // namespace larkdesk::dxtrade
