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
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "huge_pages.hpp"
#include "json/text_scan.hpp"
#include "opt_text.hpp"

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
/// on empty or malformed text, invalid UTF-8, a number beyond a double's range, or nesting
/// deeper than kMaxDepth. An integer beyond the 64-bit range is read as a double.
Result<Document> parse(std::string_view text);

/// Bytes after a text that the parser reads when it parses the text in place (any values).
inline constexpr std::size_t kParsePadding = simdjson::SIMDJSON_PADDING;

/// A parser kept for many texts, so that its buffers are allocated once rather than per text.
/// parse() follows the rules of json::parse; the element it returns stays valid until the next
/// parse() or release() of this parser, and refers to nothing in `text` (the text may be freed
/// once parse() returns). One thread at a time.
class ReusedParser {
 public:
  /// `max_depth`: the nesting this parser takes (a piece of a larger text takes that much less
  /// than kMaxDepth, so that the whole text's bound holds).
  explicit ReusedParser(std::size_t max_depth = kMaxDepth) : max_depth_(max_depth) {}
  /// `readable_past_end`: how many bytes after the text belong to its buffer and may be read.
  /// From kParsePadding on, the text is parsed in place; otherwise the parser copies it first.
  Result<Element> parse(std::string_view text, std::size_t readable_past_end = 0);
  /// Frees the buffers when they have grown past `keep_bytes` of input capacity (after one
  /// unusually large text), so a long-lived parser does not hold them for good.
  void release(std::size_t keep_bytes);

 private:
  std::size_t max_depth_;
  simdjson::dom::parser parser_;
};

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

struct TextReader {
  Status operator()(Element e, std::optional<std::string>& out) const;
  Status operator()(Element e, OptText& out) const;
};
struct BoolReader {
  Status operator()(Element e, std::optional<bool>& out) const;
};
/// JSON number (integers converted); anything else is an error.
struct NumberReader {
  Status operator()(Element e, std::optional<double>& out) const;
};
/// JSON integer in range; a fraction is an error.
struct IntegerReader {
  Status operator()(Element e, std::optional<std::int64_t>& out) const;
};
struct Int32Reader {
  Status operator()(Element e, std::optional<std::int32_t>& out) const;
};
/// Any value: string as is, number as JSON prints it, others as compact JSON text.
struct StringOrNumberReader {
  Status operator()(Element e, std::optional<std::string>& out) const;
  Status operator()(Element e, OptText& out) const;
};
/// Any value: a number gives it, everything else (including "NaN") gives absent.
struct NanAsNoneReader {
  Status operator()(Element e, std::optional<double>& out) const;
};
/// Any value kept as compact JSON text.
struct RawReader {
  Status operator()(Element e, std::optional<RawJson>& out) const;
};
struct TextListReader {
  Status operator()(Element e, std::optional<std::vector<std::string>>& out) const;
};
/// An object of string values; a key given twice is an error, as in records.
struct TextMapReader {
  Status operator()(Element e, std::optional<std::map<std::string, std::string>>& out) const;
};

inline constexpr TextReader read_text{};
inline constexpr BoolReader read_bool{};
inline constexpr NumberReader read_number{};
inline constexpr IntegerReader read_integer{};
inline constexpr Int32Reader read_int32{};
inline constexpr StringOrNumberReader read_string_or_number{};
inline constexpr NanAsNoneReader read_nan_as_none{};
inline constexpr RawReader read_raw{};
inline constexpr TextListReader read_text_list{};
inline constexpr TextMapReader read_text_map{};

/// The text a JSON number prints as (12345 -> "12345", 1.5 -> "1.5", 150.0 -> "150.0"; see
/// format_shortest_json). Other values: their compact JSON text.
std::string number_text(Element e);

// ---- records ----------------------------------------------------------------------------

/// Decodes a record of type T; specialised per record type.
template <typename T>
Result<T> from_json(Element e);

/// Decodes a record of type T into `out`, a default-built T (on failure `out` holds part of the
/// record). Records decoded in bulk specialise it to be built in place; this default moves the
/// result of from_json<T>.
template <typename T>
Status from_json_into(Element e, T& out) {
  auto r = from_json<T>(e);
  if (!r) return tl::unexpected(r.error());
  out = std::move(*r);
  return {};
}

/// Parses `text` and decodes it as T.
template <typename T>
Result<T> from_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return tl::unexpected(doc.error());
  return from_json<T>(doc->root());
}

/// One entry of a record's field table: the JSON key, how its value is read into the record,
/// and whether it must appear.
template <typename T>
struct Field {
  Field(std::string_view key_, std::function<Status(Element, T&)> read_, bool required_ = false)
      : key(key_), read(std::move(read_)), required(required_) {}

  std::string_view key;
  std::function<Status(Element, T&)> read;
  /// Absent is the error "missing field `key`" (null is left to `read`).
  bool required = false;
};

/// Binds a member to a reader: field("equity", &AccountMetrics::equity, read_number). The reader
/// is one of the readers above or a function of (Element, M&) returning Status.
template <typename T, typename M, typename Reader>
requires std::is_invocable_r_v<Status, const Reader&, Element, M&> Field<T> field(
    std::string_view key, M T::*member, Reader reader) {
  return {key, [member, reader](Element e, T& out) { return reader(e, out.*member); }};
}

/// A nested record decoded with from_json<R>.
template <typename R>
struct RecordReader {
  Status operator()(Element e, std::optional<R>& out) const {
    if (e.is_null()) {
      out.reset();
      return {};
    }
    auto r = from_json<R>(e);
    if (!r) return tl::unexpected(r.error());
    out = std::move(*r);
    return {};
  }
};

namespace detail {

/// An empty list with room for `n` records, whose pages are all about to be written: a big one
/// asks for huge pages.
template <typename R>
void reserve_records(std::vector<R>& items, std::size_t n) {
  items.reserve(n);
  advise_huge_pages(items.data(), n * sizeof(R));
}

}  // namespace detail

/// A list of records, each decoded in place with from_json_into<R>.
template <typename R>
struct RecordListReader {
  Status operator()(Element e, std::optional<std::vector<R>>& out) const {
    if (e.is_null()) {
      out.reset();
      return {};
    }
    simdjson::dom::array arr;
    if (e.get_array().get(arr)) return tl::unexpected(invalid_type(e, "a sequence"));
    std::vector<R> items;
    detail::reserve_records(items, arr.size());
    for (Element item : arr) {
      Status st = from_json_into<R>(item, items.emplace_back());
      if (!st) return st;
    }
    out = std::move(items);
    return {};
  }
};

template <typename R>
inline constexpr RecordReader<R> read_record{};
template <typename R>
inline constexpr RecordListReader<R> read_record_list{};

namespace detail {

/// Which of a record's fields have appeared: a bit mask for up to 64 fields, a vector beyond.
class FieldSet {
 public:
  explicit FieldSet(std::size_t n) {
    if (n > 64) wide_.resize(n);
  }
  bool test(std::size_t i) const { return wide_.empty() ? (bits_ >> i) & 1 : wide_[i]; }
  void set(std::size_t i) {
    if (wide_.empty()) {
      bits_ |= std::uint64_t{1} << i;
    } else {
      wide_[i] = true;
    }
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> wide_;
};

/// The keys of a record that name none of its fields, to find one given twice. The first few
/// are kept in place; a hash set takes over past them.
class UnknownKeys {
 public:
  /// False when `key` was inserted before.
  bool insert(std::string_view key);

 private:
  static constexpr std::size_t kInline = 16;
  // Plain arrays, left uninitialised: only the first count_ entries are ever read, and a record
  // decoder builds one of these per record.
  const char* data_[kInline];
  std::size_t size_[kInline];
  std::size_t count_ = 0;
  std::unique_ptr<std::unordered_set<std::string_view>> more_;
};

Error struct_length_error(std::size_t n, std::string_view record_name, std::size_t field_count);

/// Key equality without a library call: keys are short, and most comparisons (against the field
/// expected next) are equal.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

/// The common walk of a record in object or array form: `index_of(key)` gives a field's index
/// (std::optional<std::size_t>), `read_at(index, value)` reads it (Status).
template <typename IndexOf, typename ReadAt>
Status decode_fields(Element e, std::string_view record_name, std::size_t field_count,
                     IndexOf&& index_of, ReadAt&& read_at) {
  simdjson::dom::object obj;
  if (!e.get_object().get(obj)) {
    FieldSet seen(field_count);
    UnknownKeys unknown;
    for (auto [key, value] : obj) {
      std::optional<std::size_t> i = index_of(key);
      if (!i) {
        if (!unknown.insert(key)) return tl::unexpected(duplicate_field(key));
        continue;
      }
      if (seen.test(*i)) return tl::unexpected(duplicate_field(key));
      seen.set(*i);
      Status st = read_at(*i, value);
      if (!st) return st;
    }
    return {};
  }
  simdjson::dom::array arr;
  if (!e.get_array().get(arr)) {
    std::size_t n = arr.size();
    if (n > field_count) return tl::unexpected(struct_length_error(n, record_name, field_count));
    std::size_t i = 0;
    for (Element value : arr) {
      Status st = read_at(i++, value);
      if (!st) return st;
    }
    return {};
  }
  return tl::unexpected(invalid_type(e, "struct " + std::string(record_name)));
}

/// The index of the field a key names. Platforms send the keys of a record in one order, mostly
/// the order of the fields: the search starts after the field found last.
template <typename T>
class FieldFinder {
 public:
  explicit FieldFinder(const std::vector<Field<T>>& fields) : fields_(fields) {}
  std::optional<std::size_t> operator()(std::string_view key) {
    const std::size_t n = fields_.size();
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = next_ + k < n ? next_ + k : next_ + k - n;
      if (same_key(fields_[i].key, key)) {
        next_ = i + 1 < n ? i + 1 : 0;
        return i;
      }
    }
    return std::nullopt;
  }

 private:
  const std::vector<Field<T>>& fields_;
  std::size_t next_ = 0;
};

}  // namespace detail

/// Decodes `e` (object or array form) into `out`, a default-constructed T, using `fields`; a
/// required field that did not appear is "missing field `key`".
template <typename T>
Status decode_record_into(Element e, std::string_view record_name,
                          const std::vector<Field<T>>& fields, T& out) {
  detail::FieldSet seen(fields.size());
  auto st = detail::decode_fields(e, record_name, fields.size(), detail::FieldFinder<T>(fields),
                                  [&](std::size_t i, Element v) {
                                    seen.set(i);
                                    return fields[i].read(v, out);
                                  });
  if (!st) return st;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen.test(i)) return tl::unexpected(missing_field(fields[i].key));
  }
  return {};
}

/// decode_record_into a new T.
template <typename T>
Result<T> decode_record(Element e, std::string_view record_name,
                        const std::vector<Field<T>>& fields) {
  Result<T> out{tl::in_place};
  auto st = decode_record_into(e, record_name, fields, *out);
  if (!st) return tl::unexpected(st.error());
  return out;
}

}  // namespace larkdesk::json
