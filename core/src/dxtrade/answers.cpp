// Decoders of the platform's REST answers to symbol search and instrument details. Pure
// functions; a body that does not decode is an Error::io naming the reader's failure.

#include <fmt/format.h>

#include "dxtrade/records.hpp"
#include "dxtrade/requests.hpp"
#include "json/json_decode.hpp"

namespace larkdesk::dxtrade::detail {
// Together with SuggestAnswer this mirrors the nesting {"root": {"suggests": [...]}}. Optional
// members let the decoder's caller tell an absent level from an empty list.
struct SuggestRoot {
  std::optional<std::vector<SymbolSuggest>> suggests;
};
struct SuggestAnswer {
  std::optional<SuggestRoot> root;
};
}  // namespace larkdesk::dxtrade::detail

namespace larkdesk::json {

// The specializations run from the innermost record outward, so each one is declared before the
// next table names its type.
template <>
Result<SymbolSuggest> from_json<SymbolSuggest>(Element e) {
  using S = SymbolSuggest;
  // Built on the first call and reused afterwards. Keys and members differ in places: "name" fills
  // symbol and "tickSize" fills tick_size.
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

}  // namespace

Result<std::vector<SymbolSuggest>> decode_symbol_search(std::string_view body) {
  auto answer = json::from_text<detail::SuggestAnswer>(body);
  if (!answer) return fail(read_json_error(answer.error()));
  // An answer that decodes without a root or without a list counts as a search with no matches,
  // not as a failure.
  if (!answer->root || !answer->root->suggests) return std::vector<SymbolSuggest>{};
  // The list is moved out of the local wrapper, which is discarded on return, so the records are
  // not copied.
  return std::move(*answer->root->suggests);
}

// Unlike a search answer, the body is the instrument record itself, with no wrapper to unpack.
Result<Instrument> decode_instrument_info(std::string_view body) {
  auto instrument = json::from_text<Instrument>(body);
  if (!instrument) return fail(read_json_error(instrument.error()));
  return std::move(*instrument);
}

}  // namespace larkdesk::dxtrade
