/*
 * Looks up symbols one after another: each is upper-cased, searched for at the broker, and the
 * first hit is then completed by a second query for its instrument data. As a table, each part is
 * printed as soon as it is known; as JSON, results are collected and written together at the end.
 * The borrow helpers form a chain, in which the field found in the instrument is classified and
 * then worded for display.
 */
#include "lookup.hpp"

#include <locale.h>

#include <clocale>
#include <cwctype>

#include "columns.hpp"
#include "numfmt.hpp"
#include "special_casing.hpp"
#include "terminal_text.hpp"
#include "utf8.hpp"

namespace larkdesk::cli {

namespace {

/// The C library's Unicode case table, independent of the process locale.
locale_t utf8_locale() {
  // Created once, on the first call, and kept for the life of the process. newlocale returns 0
  // when the system has no such locale, so the handle must be tested before use.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// ASCII is mapped without the locale, so plain tickers work even where it is missing; other
// characters then stay as they are.
char32_t upper_code_point(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

// The loop counts on decode_utf8 to move `pos` past a character it could decode. The reserved size
// is only a hint, since a mapping may lengthen the text.
std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::optional<char32_t> cp = decode_utf8(text, pos);
    if (!cp) {
      // Steps over one byte only, so decoding resumes at the very next one and the loop still ends
      // on malformed input.
      out += text[pos++];
      continue;
    }
    // Asked first, because towupper_l can return only a single code point.
    if (std::string_view several = multi_char_upper(*cp); !several.empty()) {
      out += several;
      continue;
    }
    encode_utf8(upper_code_point(*cp), out);
  }
  return out;
}

const std::string* borrow_field(const Instrument& instrument) {
  if (!instrument.additionalFields) return nullptr;
  const auto& fields = *instrument.additionalFields;
  // The order of the keys matters: the first one present wins, even when its value is one
  // borrow_class does not know.
  for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
    auto it = fields.find(key);
    if (it != fields.end()) return &it->second;
  }
  return nullptr;
}

const char* borrow_class(std::string_view value) {
  if (value == "true" || value == "1" || value == "Y") return "ETB";
  if (value == "false" || value == "0" || value == "N") return "HTB";
  return nullptr;
}

std::string borrow_status(const Instrument& instrument) {
  const std::string* value = borrow_field(instrument);
  if (!value) return "--";
  const char* cls = borrow_class(*value);
  // A string_view must not be built from a null pointer, so an unknown value becomes an empty text
  // and falls through to the raw form.
  std::string_view shown = cls ? cls : "";
  if (shown == "ETB") return "ETB (Easy to Borrow)";
  if (shown == "HTB") return "HTB (Hard to Borrow)";
  return terminal_text(*value) + " (raw)";
}

std::string suggest_block(const SymbolSuggest& suggest, std::string_view query) {
  std::string out = "=== " + terminal_text(text_or(suggest.symbol, query)) + " ===\n";
  if (suggest.description) out += "Description: " + terminal_text(*suggest.description) + "\n";
  if (suggest.type) out += "Type:        " + terminal_text(*suggest.type) + "\n";
  if (suggest.exchange) out += "Exchange:    " + terminal_text(*suggest.exchange) + "\n";
  return out;
}

std::string instrument_block(const Instrument& instrument) {
  std::string out = "Borrow:      " + borrow_status(instrument) + "\n";
  if (instrument.quantityIncrement)
    out += "Qty Incr:    " + format_shortest(*instrument.quantityIncrement) + "\n";
  if (instrument.priceIncrement)
    out += "Price Incr:  " + format_shortest(*instrument.priceIncrement) + "\n";
  if (instrument.multiplier)
    out += "Multiplier:  " + format_shortest(*instrument.multiplier) + "\n";
  // Presence is tested before the value: a closed market prints "No", an unknown state prints no
  // line.
  if (instrument.open)
    out += std::string("Market Open: ") + (*instrument.open ? "Yes" : "No") + "\n";
  return out;
}

int run_lookup(BrokerHandle& handle, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err, ReportFormat format) {
  const bool table = format == ReportFormat::Table;
  int status = 0;
  std::vector<LookupResult> results;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // Written before the search, so a symbol that then fails still leaves its blank line on `out`.
    if (table && i > 0) out << "\n";
    std::string query = upper_case(symbols[i]);
    auto found = handle.search_symbol(query);
    if (!found) {
      err << "Symbol search failed for '" << terminal_text(query)
          << "': " << terminal_text(found.error().to_string()) << "\n";
      status = 1;
      continue;
    }
    // No match is an answer, not a failure.
    if (found->empty()) {
      err << "No results for '" << terminal_text(query) << "'\n";
      continue;
    }
    LookupResult result{query, found->front(), std::nullopt};
    if (table) out << suggest_block(result.suggest, query);
    // The instrument is asked for by the query, not by the suggestion's symbol.
    auto instrument = handle.get_instrument_info(query);
    if (!instrument) {
      err << "Instrument info failed for '" << terminal_text(query)
          << "': " << terminal_text(instrument.error().to_string()) << "\n";
      // No `continue` here: the search hit is still kept for the JSON document, with its
      // instrument left empty.
      status = 1;
    } else {
      result.instrument = std::move(*instrument);
      if (table) out << instrument_block(*result.instrument);
    }
    if (!table) results.push_back(std::move(result));
  }
  // The JSON document holds every symbol the search found, written once all are asked.
  if (!table) out << lookup_json(results);
  return status;
}

}  // namespace larkdesk::cli
