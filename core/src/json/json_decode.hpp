#pragma once
// Strict decoding of platform JSON into records, shared by every decoder of outside input.
//
// Rules: a record is a JSON object (unknown keys ignored, any key given twice is the error
// "duplicate field `key`") or a JSON array holding its fields in order (missing trailing
// elements leave fields absent, surplus elements are an error). A field that is absent or null
// stays absent. A value of the wrong JSON type is an error. Failures are Error::json values.

#include <simdjson.h>

#include <cstdint>
#include <cstring>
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

/// Deepest nesting of arrays and objects any JSON text from outside may have.
inline constexpr std::size_t kMaxDepth = 64;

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
  /// `readable_past_end`: how many bytes after the text belong to its buffer and may be read.
  /// From kParsePadding on, the text is parsed in place; otherwise the parser copies it first.
  Result<Element> parse(std::string_view text, std::size_t readable_past_end = 0);
  /// Frees the buffers when they have grown past `keep_bytes` of input capacity (after one
  /// unusually large text), so a long-lived parser does not hold them for good.
  void release(std::size_t keep_bytes);

 private:
  simdjson::dom::parser parser_;
};

/// Whether the arrays and objects of `text` nest at most `max_depth` deep (brackets inside
/// strings do not count). A linear scan without allocation, run before any parser that has no
/// depth limit of its own (nlohmann).
bool nesting_within(std::string_view text, std::size_t max_depth = kMaxDepth);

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
//
// Each reader is a function object with two calls: one reads a DOM element, the other reads the
// same value from simdjson's on-demand parser (see "on demand" below). The on-demand call
// answers false for every value it cannot read exactly as the DOM call would, errors included:
// the caller then decodes the whole text again with the DOM calls, which give the result or the
// error.

using OnDemandValue = simdjson::ondemand::value;

struct TextReader {
  Status operator()(Element e, std::optional<std::string>& out) const;
  bool operator()(OnDemandValue& v, std::optional<std::string>& out) const;
  Status operator()(Element e, OptText& out) const;
  bool operator()(OnDemandValue& v, OptText& out) const;
};
struct BoolReader {
  Status operator()(Element e, std::optional<bool>& out) const;
  bool operator()(OnDemandValue& v, std::optional<bool>& out) const;
};
/// JSON number (integers converted); anything else is an error.
struct NumberReader {
  Status operator()(Element e, std::optional<double>& out) const;
  bool operator()(OnDemandValue& v, std::optional<double>& out) const;
};
/// JSON integer in range; a fraction is an error.
struct IntegerReader {
  Status operator()(Element e, std::optional<std::int64_t>& out) const;
  bool operator()(OnDemandValue& v, std::optional<std::int64_t>& out) const;
};
struct Int32Reader {
  Status operator()(Element e, std::optional<std::int32_t>& out) const;
  bool operator()(OnDemandValue& v, std::optional<std::int32_t>& out) const;
};
/// Any value: string as is, number as JSON prints it, others as compact JSON text.
struct StringOrNumberReader {
  Status operator()(Element e, std::optional<std::string>& out) const;
  bool operator()(OnDemandValue& v, std::optional<std::string>& out) const;
  Status operator()(Element e, OptText& out) const;
  bool operator()(OnDemandValue& v, OptText& out) const;
};
/// Any value: a number gives it, everything else (including "NaN") gives absent.
struct NanAsNoneReader {
  Status operator()(Element e, std::optional<double>& out) const;
  bool operator()(OnDemandValue& v, std::optional<double>& out) const;
};
/// Any value kept as compact JSON text. On demand: null only.
struct RawReader {
  Status operator()(Element e, std::optional<RawJson>& out) const;
  bool operator()(OnDemandValue& v, std::optional<RawJson>& out) const;
};
struct TextListReader {
  Status operator()(Element e, std::optional<std::vector<std::string>>& out) const;
  bool operator()(OnDemandValue& v, std::optional<std::vector<std::string>>& out) const;
};
/// An object of string values; a key given twice is an error, as in records. DOM only.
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

/// Decodes a record of type T from the on-demand parser into `out`, a default-built T, exactly
/// as from_json_into<T> would from the DOM; false when it cannot (see the readers above), with
/// `out` holding part of the record. Records decoded on demand specialise it; by default none is.
template <typename T>
bool decode_on_demand_into(OnDemandValue&, T&) {
  return false;
}

template <typename T>
struct Field {
  Field(std::string_view key_, std::function<Status(Element, T&)> read_, bool required_ = false,
        std::function<bool(OnDemandValue&, T&)> read_on_demand_ = {})
      : key(key_),
        read(std::move(read_)),
        required(required_),
        read_on_demand(std::move(read_on_demand_)) {
    const std::size_t n = key.size() < 8 ? key.size() : 8;
    unsigned char ones[8] = {};
    std::memset(ones, 0xff, n);
    std::memcpy(&key_head, key.data(), n);
    std::memcpy(&key_mask, ones, sizeof key_mask);
  }

  std::string_view key;
  std::function<Status(Element, T&)> read;
  /// Absent is the error "missing field `key`" (null is left to `read`).
  bool required = false;
  /// The same read from the on-demand parser; empty when the reader has no such call.
  std::function<bool(OnDemandValue&, T&)> read_on_demand;
  /// The key's first eight bytes as a word (zero past its end), and the mask of the bytes the
  /// key has: a key in a JSON text is compared eight bytes at a time.
  std::uint64_t key_head = 0;
  std::uint64_t key_mask = 0;
};

/// Binds a member to a reader: field("equity", &AccountMetrics::equity, read_number). The reader
/// is one of the readers above or a function reading a DOM element only.
template <typename T, typename M, typename Reader>
requires std::is_invocable_r_v<Status, const Reader&, Element, M&> Field<T> field(
    std::string_view key, M T::*member, Reader reader) {
  Field<T> f{key, [member, reader](Element e, T& out) { return reader(e, out.*member); }};
  if constexpr (std::is_invocable_r_v<bool, const Reader&, OnDemandValue&, M&>)
    f.read_on_demand = [member, reader](OnDemandValue& v, T& out) {
      return reader(v, out.*member);
    };
  return f;
}

/// Whether an on-demand value is JSON null, consumed if so; false for anything else.
bool is_null_on_demand(OnDemandValue& v);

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
  bool operator()(OnDemandValue& v, std::optional<R>& out) const {
    if (is_null_on_demand(v)) return out.reset(), true;
    return decode_on_demand_into<R>(v, out.emplace());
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
  bool operator()(OnDemandValue& v, std::optional<std::vector<R>>& out) const {
    if (is_null_on_demand(v)) return out.reset(), true;
    simdjson::ondemand::array arr;
    if (v.get_array().get(arr)) return false;
    std::size_t n = 0;
    // Counting is a skip over the array's brackets; it saves moving records as the list grows,
    // and the memory of a list grown to twice its size.
    if (arr.count_elements().get(n)) return false;
    std::vector<R>& items = out.emplace();
    detail::reserve_records(items, n);
    for (auto item : arr) {
      if (item.error()) return false;
      if (!decode_on_demand_into<R>(item.value_unsafe(), items.emplace_back())) return false;
    }
    return true;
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
    return search([&](const Field<T>& f) { return same_key(f.key, key); });
  }
  /// The same for a key as it stands in a JSON text, `raw` pointing just after its opening quote.
  /// A key written with escapes names no field here.
  std::optional<std::size_t> find_raw(const char* raw) {
    return search([&](const Field<T>& f) { return raw_key_is(raw, f); });
  }

 private:
  // A key in a parsed text is followed by at least the parser's padding, so eight bytes may be
  // read from its start even when it is shorter.
  static bool raw_key_is(const char* raw, const Field<T>& f) {
    std::uint64_t head;
    std::memcpy(&head, raw, sizeof head);
    if ((head & f.key_mask) != f.key_head) return false;
    for (std::size_t i = 8; i < f.key.size(); ++i)
      if (raw[i] != f.key[i]) return false;
    return raw[f.key.size()] == '"';
  }

  template <typename Matches>
  std::optional<std::size_t> search(Matches&& matches) {
    const std::size_t n = fields_.size();
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = next_ + k < n ? next_ + k : next_ + k - n;
      if (matches(fields_[i])) {
        next_ = i + 1 < n ? i + 1 : 0;
        return i;
      }
    }
    return std::nullopt;
  }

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

// ---- on demand ----------------------------------------------------------------------------
//
// simdjson's on-demand parser reads values in place, without building a DOM first, but checks
// only what is read. The walk below therefore reads every value of a record, unknown keys'
// values included, and answers false for anything the DOM decoder might treat otherwise: the
// array form, keys with escapes, a key given twice, a missing required field, any value a reader
// does not take. The caller then decodes with the DOM.

/// Nesting the on-demand walk follows inside an unknown key's value; deeper values go to the DOM.
inline constexpr int kOnDemandUnknownDepth = 16;

namespace detail {

/// The key of an on-demand field when it holds no escape (the DOM decoder compares unescaped
/// keys); false otherwise.
bool plain_key(simdjson::ondemand::field& f, std::string_view& key);

/// Reads `v` in full (every string, number and atom, arrays and objects to their ends) and
/// answers whether the DOM parser would take it as well; false too when it nests deeper than
/// `depth_left` or holds a key with an escape.
bool check_on_demand(OnDemandValue& v, int depth_left);

}  // namespace detail

/// Decodes a record in object form into `out`, a default-built T, as decode_record_into would;
/// false when the DOM decoder has to (see above).
template <typename T>
bool decode_record_on_demand(OnDemandValue& v, const std::vector<Field<T>>& fields, T& out) {
  simdjson::ondemand::object obj;
  if (v.get_object().get(obj)) return false;
  detail::FieldSet seen(fields.size());
  detail::UnknownKeys unknown;
  detail::FieldFinder<T> find(fields);
  for (auto member : obj) {
    if (member.error()) return false;
    simdjson::ondemand::field& f = member.value_unsafe();
    std::optional<std::size_t> i = find.find_raw(f.key().raw());
    if (!i) {
      std::string_view key;
      if (!detail::plain_key(f, key) || !unknown.insert(key) ||
          !detail::check_on_demand(f.value(), kOnDemandUnknownDepth))
        return false;
      continue;
    }
    if (seen.test(*i) || !fields[*i].read_on_demand) return false;
    seen.set(*i);
    if (!fields[*i].read_on_demand(f.value(), out)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen.test(i)) return false;
  return true;
}

/// A simdjson on-demand parser kept for many texts, as ReusedParser is for the DOM. One thread at
/// a time.
class OnDemandParser {
 public:
  /// Starts reading `text` (see ReusedParser::parse for `readable_past_end`; a text with a
  /// shorter tail is copied into this parser's buffer). The document reads from the text, or
  /// from that copy: it is valid until the next iterate() or release(), and only while the text
  /// lives. False when the text cannot be read on demand (the DOM parser gives the reason).
  bool iterate(std::string_view text, std::size_t readable_past_end,
               simdjson::ondemand::document& doc);
  /// As ReusedParser::release, for the parser's buffers and the copy.
  void release(std::size_t keep_bytes);

 private:
  simdjson::ondemand::parser parser_;
  std::string copy_;
};

}  // namespace larkdesk::json
