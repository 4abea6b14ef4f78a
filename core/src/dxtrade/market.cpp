// Symbol search, instrument details, push subscriptions and the order-history request of
// DxTradeHandle.

#include <fmt/format.h>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade/records.hpp"
#include "dxtrade/requests.hpp"
#include "json/json_decode.hpp"

namespace larkdesk::dxtrade::detail {
struct SuggestRoot {
  std::optional<std::vector<SymbolSuggest>> suggests;
};
struct SuggestAnswer {
  std::optional<SuggestRoot> root;
};
}  // namespace larkdesk::dxtrade::detail

namespace larkdesk::json {

template <>
Result<SymbolSuggest> from_json<SymbolSuggest>(Element e) {
  using S = SymbolSuggest;
  static const std::vector<Field<S>> kFields = {
      field("id", &S::id, read_string_or_number),
      field("name", &S::symbol, read_text),
      field("description", &S::description, read_text),
      field("type", &S::type, read_text),
      field("exchange", &S::exchange, read_text),
      field("tickSize", &S::tick_size, read_number),
  };
  return decode_record(e, "SymbolSuggest", kFields);
}

template <>
Result<dxtrade::detail::SuggestRoot> from_json<dxtrade::detail::SuggestRoot>(Element e) {
  using R = dxtrade::detail::SuggestRoot;
  static const std::vector<Field<R>> kFields = {
      field("suggests", &R::suggests, read_record_list<SymbolSuggest>),
  };
  return decode_record(e, "SuggestRoot", kFields);
}

template <>
Result<dxtrade::detail::SuggestAnswer> from_json<dxtrade::detail::SuggestAnswer>(Element e) {
  using A = dxtrade::detail::SuggestAnswer;
  static const std::vector<Field<A>> kFields = {
      field("root", &A::root, read_record<dxtrade::detail::SuggestRoot>),
  };
  return decode_record(e, "SuggestAnswer", kFields);
}

}  // namespace larkdesk::json

namespace larkdesk::dxtrade {
namespace {

Error read_json_error(const Error& e) {
  return Error::io(fmt::format("Failed to read JSON: {}", e.text()));
}

// Sends a push-requesting call; its outcome is of no interest (the data arrives pushed).
void send_discarding(net::HttpResult answer) { (void)answer; }

}  // namespace

Result<std::vector<SymbolSuggest>> decode_symbol_search(std::string_view body) {
  auto answer = json::from_text<detail::SuggestAnswer>(body);
  if (!answer) return fail(read_json_error(answer.error()));
  if (!answer->root || !answer->root->suggests) return std::vector<SymbolSuggest>{};
  return std::move(*answer->root->suggests);
}

Result<Instrument> decode_instrument_info(std::string_view body) {
  auto instrument = json::from_text<Instrument>(body);
  if (!instrument) return fail(read_json_error(instrument.error()));
  return std::move(*instrument);
}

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
  send_discarding(
      json_call("PUT", f_.base_url + "/api/timeandsale", add_remove_body(add, remove)));
  return {};
}

Status DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  send_discarding(json_call("POST", order_history_url(f_.base_url, from_ms, to_ms), ""));
  return {};
}

}  // namespace larkdesk::dxtrade
