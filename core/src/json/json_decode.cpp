/*
 * Parses JSON text into simdjson elements and reads single elements into optional fields. Both
 * parse functions go through parse_into, which retries with rewritten text when an integer is too
 * large for 64 bits. The readers share one pattern: null clears the field and counts as success, a
 * value of the wrong type gives an error naming what was found and expected, and the field is
 * assigned only after the value has been read. Elements point into their parser, so they must not
 * be used after its next parse or its destruction.
 */
#include "json/json_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ascii.hpp"
#include "numfmt.hpp"
#include "quoted_text.hpp"
#include "types.hpp"

namespace larkdesk::json {

namespace {

/// Whether the digits of an integer literal (no sign, no leading zero) name a value beyond what
/// the parser holds as an integer: 2^64 - 1 for a positive literal, 2^63 for a negative one.
bool beyond_64_bits(std::string_view digits, bool negative) {
  // Without leading zeros, digit strings of equal length compare as text just as they do as
  // numbers: 18446744073709551616 has 20 digits like the positive limit and exceeds it in the last
  // one.
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

/// `text` with ".0" after every integer literal beyond 64 bits, outside strings, so that the
/// parser reads it as the double every JSON number may be read as (it refuses such integers
/// otherwise); empty when there is none.
std::string widen_big_integers(std::string_view text) {
  std::string out;
  // Everything before this position is already in the output. For [18446744073709551616] the first
  // append copies up to the last digit, ".0" follows, and the final append adds the bracket.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Strings are skipped whole, so digits inside them are never changed.
      i = past_string(text, i);
      continue;
    }
    if (c != '-' && !ascii_digit(c)) {
      ++i;
      continue;
    }
    const bool negative = c == '-';
    const std::size_t start = i + (negative ? 1 : 0);
    std::size_t end = start;
    while (end < text.size() && ascii_digit(text[end])) ++end;
    const bool integer =
        end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    // A lone minus sign and a literal starting with 0 are left as they are, so that the parser
    // itself judges them.
    if (integer && end > start && text[start] != '0' &&
        beyond_64_bits(text.substr(start, end - start), negative)) {
      out.append(text, copied, end - copied);
      out += ".0";
      copied = end;
    }
    // The rest of a decimal or exponent belongs to the same number.
    while (end < text.size() && (ascii_digit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-'))
      ++end;
    i = std::max(end, i + 1);
  }
  // A widened literal ends at position 1 or later, so 0 can only mean that nothing was changed.
  if (copied == 0) return {};
  out.append(text, copied);
  return out;
}

/// Parses `text` with `parser` (copying it first when `copy`), reading integers beyond 64 bits
/// as doubles; the element stays valid until the parser's next parse.
simdjson::error_code parse_into(simdjson::dom::parser& parser, std::string_view text, bool copy,
                                Element& root) {
  auto err = parser.parse(text.data(), text.size(), copy).get(root);
  // Only a number error is worth a second try; the usual case pays nothing for the scan.
  if (err != simdjson::NUMBER_ERROR) return err;
  // The parsed document keeps no reference to its text, so the widened copy may go.
  const std::string widened = widen_big_integers(text);
  // The same error code also stands for malformed numbers. If there was nothing to widen, the
  // first error is returned; otherwise the second parse decides.
  return widened.empty() ? err : parser.parse(widened).get(root);
}

}  // namespace

Result<Document> parse(std::string_view text) {
  // An empty view may carry a null pointer, which the parser would copy from.
  if (text.empty()) return fail(Error::json(simdjson::error_message(simdjson::EMPTY)));
  Document doc;
  // The root element points into the parser, which lives on the heap so that its address stays the
  // same when the Document is moved.
  doc.parser_ = std::make_unique<simdjson::dom::parser>();
  // The depth limit holds for every later (re)allocation of this parser.
  if (auto err = doc.parser_->allocate(text.size(), kMaxDepth))
    return fail(Error::json(simdjson::error_message(err)));
  if (auto err = parse_into(*doc.parser_, text, true, doc.root_))
    return fail(Error::json(simdjson::error_message(err)));
  return doc;
}

// Keeps the parser's buffers from one text to the next and allocates only when a text is longer
// than before or the depth limit is not yet in force. The returned element is valid until the next
// parse or a release that replaces the parser.
Result<Element> ReusedParser::parse(std::string_view text, std::size_t readable_past_end) {
  if (text.empty()) return fail(Error::json(simdjson::error_message(simdjson::EMPTY)));
  // The depth limit is part of every allocation, as in json::parse.
  if (parser_.capacity() < text.size() || parser_.max_depth() != max_depth_) {
    if (auto err = parser_.allocate(text.size(), max_depth_))
      return fail(Error::json(simdjson::error_message(err)));
  }
  Element root;
  // The parser reads in blocks beyond the end of the text. With too few readable bytes there it
  // must work on a padded copy; otherwise the caller's buffer is read directly.
  const bool copy = readable_past_end < kParsePadding;
  if (auto err = parse_into(parser_, text, copy, root))
    return fail(Error::json(simdjson::error_message(err)));
  return root;
}

// Frees the buffers left by an unusually large text by replacing the parser, which also ends the
// life of its elements. The new parser has no capacity, so the next parse allocates again with the
// depth limit.
void ReusedParser::release(std::size_t keep_bytes) {
  if (parser_.capacity() > keep_bytes) parser_ = simdjson::dom::parser();
}

std::string type_name(Element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    case simdjson::dom::element_type::BOOL:
      return "boolean";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
      return "integer";
    case simdjson::dom::element_type::DOUBLE:
      return "floating point";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::ARRAY:
      return "sequence";
    case simdjson::dom::element_type::OBJECT:
      return "map";
  }
  return "value";
}

std::string to_text(Element e) { return simdjson::minify(e); }

Error duplicate_field(std::string_view key) {
  return Error::json(fmt::format("duplicate field `{}`", key));
}

Error missing_field(std::string_view key) {
  return Error::json(fmt::format("missing field `{}`", key));
}

Error invalid_type(Element got, std::string_view expected) {
  std::string what = type_name(got);
  // Only scalars are quoted in the message; an array or object is named by its type alone, because
  // its text could be long.
  if (got.is_string() || got.is_number() || got.is_bool())
    what += " " + quoted_excerpt(to_text(got));
  return Error::json(fmt::format("invalid type: {}, expected {}", what, expected));
}

std::string number_text(Element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::INT64:
      return std::to_string(int64_t(e));
    case simdjson::dom::element_type::UINT64:
      return std::to_string(uint64_t(e));
    case simdjson::dom::element_type::DOUBLE:
      return format_shortest_json(double(e));
    default:
      return to_text(e);
  }
}

namespace {

// The text readers' bodies, for a std::optional<std::string> and an OptText alike.

template <typename Out>
Status text_into(Element e, Out& out) {
  // The comma expression clears the field and then returns success.
  if (e.is_null()) return out.reset(), Status{};
  std::string_view s;
  // A get call returns an error code, so a true condition means failure.
  if (e.get_string().get(s)) return fail(invalid_type(e, "a string"));
  out = s;
  return {};
}

// Accepts every kind of value: a boolean becomes "true" or "false", and an array or object becomes
// its compact JSON text, so [1, 2] is read as "[1,2]".
template <typename Out>
Status string_or_number_into(Element e, Out& out) {
  if (e.is_null()) return out.reset(), Status{};
  if (e.is_string()) {
    out = std::string_view(e);
  } else if (e.is_number()) {
    out = number_text(e);
  } else {
    out = to_text(e);
  }
  return {};
}

}  // namespace

Status TextReader::operator()(Element e, std::optional<std::string>& out) const {
  return text_into(e, out);
}

Status TextReader::operator()(Element e, OptText& out) const { return text_into(e, out); }

Status BoolReader::operator()(Element e, std::optional<bool>& out) const {
  if (e.is_null()) return out.reset(), Status{};
  bool b;
  if (e.get_bool().get(b)) return fail(invalid_type(e, "a boolean"));
  out = b;
  return {};
}

Status NumberReader::operator()(Element e, std::optional<double>& out) const {
  if (e.is_null()) return out.reset(), Status{};
  if (!e.is_number()) return fail(invalid_type(e, "f64"));
  double d;
  // Integers are converted too, so 5 is read as 5.0.
  if (e.get_double().get(d)) return fail(invalid_type(e, "f64"));
  out = d;
  return {};
}

Status IntegerReader::operator()(Element e, std::optional<std::int64_t>& out) const {
  if (e.is_null()) return out.reset(), Status{};
  if (e.is_int64()) {
    out = int64_t(e);
    return {};
  }
  // The parser uses the unsigned type only for values above the signed range, such as
  // 9223372036854775808, so this is an error of value and not of type.
  if (e.is_uint64())
    return fail(Error::json(fmt::format("invalid value: integer `{}`, expected i64", to_text(e))));
  // A number written with a fraction is refused even when it is whole, such as 3.0, and so is an
  // integer that was widened to a double.
  return fail(invalid_type(e, "i64"));
}

Status Int32Reader::operator()(Element e, std::optional<std::int32_t>& out) const {
  std::optional<std::int64_t> wide;
  auto st = read_integer(e, wide);
  if (!st) return st;
  if (!wide) return out.reset(), Status{};
  // The range is checked before the cast, so 2147483648 is an error instead of wrapping to a
  // negative number.
  if (*wide < std::numeric_limits<int32_t>::min() || *wide > std::numeric_limits<int32_t>::max())
    return fail(Error::json(fmt::format("invalid value: integer `{}`, expected i32", *wide)));
  out = static_cast<int32_t>(*wide);
  return {};
}

Status StringOrNumberReader::operator()(Element e, std::optional<std::string>& out) const {
  return string_or_number_into(e, out);
}

Status StringOrNumberReader::operator()(Element e, OptText& out) const {
  return string_or_number_into(e, out);
}

// Never fails: null, text and anything else that is not a number leave the field absent.
Status NanAsNoneReader::operator()(Element e, std::optional<double>& out) const {
  double d;
  if (e.is_number() && !e.get_double().get(d)) {
    out = d;
  } else {
    out.reset();
  }
  return {};
}

Status RawReader::operator()(Element e, std::optional<RawJson>& out) const {
  if (e.is_null()) return out.reset(), Status{};
  // The text is written out anew as an independent string, so it outlives the parser.
  out = RawJson{to_text(e)};
  return {};
}

Status TextListReader::operator()(Element e, std::optional<std::vector<std::string>>& out) const {
  if (e.is_null()) return out.reset(), Status{};
  simdjson::dom::array arr;
  if (e.get_array().get(arr)) return fail(invalid_type(e, "a sequence"));
  // Collected aside, so that a bad item leaves the field as it was. A null inside the list is an
  // error, unlike a null in place of the list.
  std::vector<std::string> items;
  for (Element item : arr) {
    std::string_view s;
    if (item.get_string().get(s)) return fail(invalid_type(item, "a string"));
    items.emplace_back(s);
  }
  out = std::move(items);
  return {};
}

Status TextMapReader::operator()(Element e,
                                 std::optional<std::map<std::string, std::string>>& out) const {
  if (e.is_null()) return out.reset(), Status{};
  simdjson::dom::object obj;
  if (e.get_object().get(obj)) return fail(invalid_type(e, "a map"));
  std::map<std::string, std::string> items;
  for (auto [key, value] : obj) {
    std::string_view s;
    if (value.get_string().get(s)) return fail(invalid_type(value, "a string"));
    // The parser keeps repeated keys, so they are caught here, where the second insertion reports
    // that the key exists.
    if (!items.emplace(std::string(key), std::string(s)).second) return fail(duplicate_field(key));
  }
  out = std::move(items);
  return {};
}

namespace detail {

// Returns false when the key was seen before. The first kInline keys are searched one by one in
// fixed arrays, and only further ones go to a hash set. Only views are stored, so the key's
// characters must stay in place while this object is in use.
bool UnknownKeys::insert(std::string_view key) {
  for (std::size_t i = 0; i < count_ && i < kInline; ++i)
    if (std::string_view(data_[i], size_[i]) == key) return false;
  if (count_ < kInline) {
    data_[count_] = key.data();
    size_[count_] = key.size();
    ++count_;
    return true;
  }
  // The set is created on the first key beyond the arrays, so a record with few unknown keys
  // allocates nothing.
  if (!more_) more_ = std::make_unique<std::unordered_set<std::string_view>>();
  return more_->insert(key).second;
}

Error struct_length_error(std::size_t n, std::string_view record_name, std::size_t field_count) {
  return Error::json(fmt::format("invalid length {}, expected struct {} with {} elements", n,
                                 record_name, field_count));
}

}  // namespace detail
}  // namespace larkdesk::json
