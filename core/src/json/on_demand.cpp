// The on-demand calls of the field readers, and the checks they share. Every call answers false
// rather than guess: the DOM decoder then decides, with its own result or error.

#include <cstring>
#include <limits>
#include <string>

#include "json/json_decode.hpp"
#include "numfmt.hpp"
#include "types.hpp"

namespace larkdesk::json {

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;

/// A string value. Without escapes its bytes are read in place: stage one of the parser has
/// checked them already (valid UTF-8, no bare control character), so they are the string as the
/// DOM gives it. With escapes the parser unescapes it, rejecting what the DOM rejects.
bool read_string(OnDemandValue& v, std::string_view& out) {
  std::string_view token = v.raw_json_token();
  if (token.empty() || token.front() != '"') return false;
  // The token runs to the next one: the string, then any white space.
  std::size_t end = 1;
  while (end < token.size() && token[end] != '"' && token[end] != '\\') ++end;
  if (end == token.size()) return false;
  if (token[end] == '\\') return !v.get_string().get(out);
  simdjson::ondemand::raw_json_string consumed;
  if (v.get_raw_json_string().get(consumed)) return false;
  out = token.substr(1, end - 1);
  return true;
}

/// A number, typed as the DOM types it. Numbers written with more than 18 digits are left to the
/// DOM: the 64-bit integer range edges, integers too long for any integer type, and decimals of
/// many digits, which this version's on-demand parser reads wrongly (as 0).
bool read_number_value(OnDemandValue& v, simdjson::ondemand::number& out) {
  std::string_view token = v.raw_json_token();
  if (token.size() > 18) {
    std::size_t digits = 0;
    for (char c : token) digits += c >= '0' && c <= '9';
    if (digits > 18) return false;
  }
  return !v.get_number().get(out);
}

bool number_as_double(OnDemandValue& v, double& out) {
  simdjson::ondemand::number n;
  if (!read_number_value(v, n)) return false;
  out = n.as_double();
  return true;
}

bool read_int64(OnDemandValue& v, std::int64_t& out) {
  simdjson::ondemand::number n;
  if (!read_number_value(v, n) || n.get_number_type() != number_type::signed_integer) return false;
  out = n.get_int64();
  return true;
}

}  // namespace

bool is_null_on_demand(OnDemandValue& v) {
  bool null = false;
  return v.raw_json_token().front() == 'n' && !v.is_null().get(null) && null;
}

namespace {

/// The common form of the nullable readers: null leaves `out` (a std::optional or an OptText)
/// absent; otherwise `read(v, value)` reads a value of type V into `out`.
template <typename V, typename Out, typename Read>
bool read_nullable(OnDemandValue& v, Out& out, Read read) {
  if (is_null_on_demand(v)) return out.reset(), true;
  V value{};
  if (!read(v, value)) return false;
  out = value;
  return true;
}

bool read_bool_value(OnDemandValue& v, bool& out) { return !v.get_bool().get(out); }

bool read_int32_value(OnDemandValue& v, std::int32_t& out) {
  std::int64_t i = 0;
  if (!read_int64(v, i) || i < std::numeric_limits<std::int32_t>::min() ||
      i > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(i);
  return true;
}

}  // namespace

bool TextReader::operator()(OnDemandValue& v, std::optional<std::string>& out) const {
  return read_nullable<std::string_view>(v, out, read_string);
}

bool TextReader::operator()(OnDemandValue& v, OptText& out) const {
  return read_nullable<std::string_view>(v, out, read_string);
}

bool BoolReader::operator()(OnDemandValue& v, std::optional<bool>& out) const {
  return read_nullable<bool>(v, out, read_bool_value);
}

bool NumberReader::operator()(OnDemandValue& v, std::optional<double>& out) const {
  return read_nullable<double>(v, out, number_as_double);
}

bool IntegerReader::operator()(OnDemandValue& v, std::optional<std::int64_t>& out) const {
  return read_nullable<std::int64_t>(v, out, read_int64);
}

bool Int32Reader::operator()(OnDemandValue& v, std::optional<std::int32_t>& out) const {
  return read_nullable<std::int32_t>(v, out, read_int32_value);
}

namespace {

/// The string-or-number reader's body, for a std::optional<std::string> and an OptText alike.
template <typename Out>
bool string_or_number_into(OnDemandValue& v, Out& out) {
  json_type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case json_type::null:
      return is_null_on_demand(v) && (out.reset(), true);
    case json_type::string: {
      std::string_view s;
      if (!read_string(v, s)) return false;
      out = s;
      return true;
    }
    case json_type::number: {
      simdjson::ondemand::number n;
      if (!read_number_value(v, n)) return false;
      if (n.get_number_type() == number_type::signed_integer) {
        out = std::to_string(n.get_int64());
      } else if (n.get_number_type() == number_type::floating_point_number) {
        out = format_shortest_json(n.get_double());
      } else {
        return false;
      }
      return true;
    }
    case json_type::boolean: {
      bool b = false;
      if (v.get_bool().get(b)) return false;
      out = b ? "true" : "false";
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool StringOrNumberReader::operator()(OnDemandValue& v, std::optional<std::string>& out) const {
  return string_or_number_into(v, out);
}

bool StringOrNumberReader::operator()(OnDemandValue& v, OptText& out) const {
  return string_or_number_into(v, out);
}

bool NanAsNoneReader::operator()(OnDemandValue& v, std::optional<double>& out) const {
  json_type type;
  if (v.type().get(type)) return false;
  if (type == json_type::number) {
    double d = 0;
    if (!number_as_double(v, d)) return false;
    out = d;
    return true;
  }
  out.reset();
  return detail::check_on_demand(v, kOnDemandUnknownDepth);
}

bool RawReader::operator()(OnDemandValue& v, std::optional<RawJson>& out) const {
  return is_null_on_demand(v) && (out.reset(), true);
}

bool TextListReader::operator()(OnDemandValue& v,
                                std::optional<std::vector<std::string>>& out) const {
  if (is_null_on_demand(v)) return out.reset(), true;
  simdjson::ondemand::array arr;
  if (v.get_array().get(arr)) return false;
  std::vector<std::string>& items = out.emplace();
  for (auto item : arr) {
    std::string_view s;
    if (item.error() || !read_string(item.value_unsafe(), s)) return false;
    items.emplace_back(s);
  }
  return true;
}

namespace detail {

bool plain_key(simdjson::ondemand::field& f, std::string_view& key) {
  // The closing quote is there: stage one of the parser found every string's end.
  const char* start = f.key().raw();
  const char* p = start;
  while (*p != '"') {
    if (*p == '\\') return false;
    ++p;
  }
  key = std::string_view(start, static_cast<std::size_t>(p - start));
  return true;
}

bool check_on_demand(OnDemandValue& v, int depth_left) {
  json_type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case json_type::array: {
      simdjson::ondemand::array arr;
      if (depth_left == 0 || v.get_array().get(arr)) return false;
      for (auto item : arr)
        if (item.error() || !check_on_demand(item.value_unsafe(), depth_left - 1)) return false;
      return true;
    }
    case json_type::object: {
      simdjson::ondemand::object obj;
      if (depth_left == 0 || v.get_object().get(obj)) return false;
      for (auto member : obj) {
        std::string_view key;
        if (member.error() || !plain_key(member.value_unsafe(), key) ||
            !check_on_demand(member.value_unsafe().value(), depth_left - 1))
          return false;
      }
      return true;
    }
    case json_type::string: {
      std::string_view s;
      return read_string(v, s);
    }
    case json_type::number: {
      simdjson::ondemand::number n;
      return read_number_value(v, n);
    }
    case json_type::boolean: {
      bool b = false;
      return !v.get_bool().get(b);
    }
    case json_type::null:
      return is_null_on_demand(v);
  }
  return false;
}

}  // namespace detail

bool OnDemandParser::iterate(std::string_view text, std::size_t readable_past_end,
                             simdjson::ondemand::document& doc) {
  if (text.empty()) return false;
  // The depth limit is part of every allocation, as for the DOM parser.
  if (parser_.capacity() < text.size() || parser_.max_depth() != kMaxDepth) {
    if (parser_.allocate(text.size(), kMaxDepth)) return false;
  }
  simdjson::padded_string_view in;
  if (readable_past_end >= kParsePadding) {
    in = simdjson::padded_string_view(text.data(), text.size(), text.size() + readable_past_end);
  } else {
    copy_.resize(text.size() + kParsePadding);
    std::memcpy(copy_.data(), text.data(), text.size());
    std::memset(copy_.data() + text.size(), 0, kParsePadding);
    in = simdjson::padded_string_view(copy_.data(), text.size(), copy_.size());
  }
  return !parser_.iterate(in).get(doc);
}

void OnDemandParser::release(std::size_t keep_bytes) {
  if (parser_.capacity() > keep_bytes) parser_ = simdjson::ondemand::parser();
  if (copy_.capacity() > keep_bytes) std::string().swap(copy_);
}

}  // namespace larkdesk::json
