#pragma once
// Strict decoding of platform JSON into records, shared by every decoder of outside input.
//
// Rules: a record is a JSON object (unknown keys ignored, any key given twice is the error
// "duplicate field `key`") or a JSON array holding its fields in order (missing trailing
// elements leave fields absent, surplus elements are an error). A field that is absent or null
// stays absent. A value of the wrong JSON type is an error. Failures are Error::json values.

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace larkdesk {
struct RawJson;
}

namespace larkdesk::json {

using Element = simdjson::dom::element;

/// A parsed JSON text. Owns its parser, so elements stay valid as long as the Document lives.
class Document {
 public:
  Element root() const { return root_; }

 private:
  friend Result<Document> parse(std::string_view text);
  std::unique_ptr<simdjson::dom::parser> parser_;
  Element root_;
};

/// Parses one JSON text (trailing white space allowed, nothing else). Fails with Error::json
/// on empty or malformed text, invalid UTF-8, or an integer outside the 64-bit range.
Result<Document> parse(std::string_view text);

/// The JSON type name used in messages: "null", "boolean", "integer", "floating point",
/// "string", "sequence", "map".
std::string type_name(Element e);
/// Compact JSON text of an element.
std::string to_text(Element e);

Error invalid_type(Element got, std::string_view expected);
/// "duplicate field `key`".
Error duplicate_field(std::string_view key);
/// "missing field `key`".
Error missing_field(std::string_view key);

// ---- field readers: each leaves `out` absent for null ----------------------------------

Status read_text(Element e, std::optional<std::string>& out);
Status read_bool(Element e, std::optional<bool>& out);
/// JSON number (integers converted); anything else is an error.
Status read_number(Element e, std::optional<double>& out);
/// JSON integer in range; a fraction is an error.
Status read_integer(Element e, std::optional<std::int64_t>& out);
Status read_int32(Element e, std::optional<std::int32_t>& out);
/// Any value: string as is, number as JSON prints it, others as compact JSON text.
Status read_string_or_number(Element e, std::optional<std::string>& out);
/// Any value: a number gives it, everything else (including "NaN") gives absent.
Status read_nan_as_none(Element e, std::optional<double>& out);
/// Any value kept as compact JSON text.
Status read_raw(Element e, std::optional<RawJson>& out);
Status read_text_list(Element e, std::optional<std::vector<std::string>>& out);
/// An object of string values; a key given twice is an error, as in records.
Status read_text_map(Element e, std::optional<std::map<std::string, std::string>>& out);

/// The text a JSON number prints as (12345 -> "12345", 1.5 -> "1.5", 150.0 -> "150.0"; see
/// format_shortest_json). Other values: their compact JSON text.
std::string number_text(Element e);

// ---- records ----------------------------------------------------------------------------

/// Decodes a record of type T; specialised per record type.
template <typename T>
Result<T> from_json(Element e);

/// Parses `text` and decodes it as T.
template <typename T>
Result<T> from_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return tl::unexpected(doc.error());
  return from_json<T>(doc->root());
}

template <typename T>
struct Field {
  std::string_view key;
  std::function<Status(Element, T&)> read;
  /// Absent is the error "missing field `key`" (null is left to `read`).
  bool required = false;
};

/// Binds a member to a reader: field("equity", &AccountMetrics::equity, read_number).
template <typename T, typename M>
Field<T> field(std::string_view key, M T::*member, Status (*reader)(Element, M&)) {
  return Field<T>{key, [member, reader](Element e, T& out) { return reader(e, out.*member); }};
}

/// A nested record or list of records decoded with from_json<R>.
template <typename R>
Status read_record(Element e, std::optional<R>& out) {
  if (e.is_null()) {
    out.reset();
    return {};
  }
  auto r = from_json<R>(e);
  if (!r) return tl::unexpected(r.error());
  out = std::move(*r);
  return {};
}

template <typename R>
Status read_record_list(Element e, std::optional<std::vector<R>>& out) {
  if (e.is_null()) {
    out.reset();
    return {};
  }
  simdjson::dom::array arr;
  if (e.get_array().get(arr)) return tl::unexpected(invalid_type(e, "a sequence"));
  std::vector<R> items;
  for (Element item : arr) {
    auto r = from_json<R>(item);
    if (!r) return tl::unexpected(r.error());
    items.push_back(std::move(*r));
  }
  out = std::move(items);
  return {};
}

namespace detail {
Status decode_fields(Element e, std::string_view record_name, std::size_t field_count,
                     const std::function<std::optional<std::size_t>(std::string_view)>& index_of,
                     const std::function<Status(std::size_t, Element)>& read_at);
}

/// Decodes `e` (object or array form) into a default-constructed T using `fields`; a required
/// field that did not appear is "missing field `key`".
template <typename T>
Result<T> decode_record(Element e, std::string_view record_name,
                        const std::vector<Field<T>>& fields) {
  T out{};
  bool any_required = false;
  for (const Field<T>& f : fields) any_required = any_required || f.required;
  std::vector<bool> seen(any_required ? fields.size() : 0, false);
  auto st = detail::decode_fields(
      e, record_name, fields.size(),
      [&](std::string_view key) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (fields[i].key == key) return i;
        return std::nullopt;
      },
      [&](std::size_t i, Element v) {
        if (any_required) seen[i] = true;
        return fields[i].read(v, out);
      });
  if (!st) return tl::unexpected(st.error());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (fields[i].required && !seen[i]) return tl::unexpected(missing_field(fields[i].key));
  }
  return out;
}

}  // namespace larkdesk::json
