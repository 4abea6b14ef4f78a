/*
 * Turns byte streams into TWS messages and back. Incoming bytes go into FrameBuffer, which cuts
 * them at their four-byte length prefixes; split_fields then splits a payload at its NULs and
 * FieldReader reads the fields in order as typed values. Outgoing values pass through FieldWriter
 * and then encode_frame. Payloads and fields are views into the buffer, so they must be used
 * before more bytes are appended. Reader and writer record an error and carry on, so a whole
 * message can be handled before the error is looked at.
 */
#include "tws/wire.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "utf8.hpp"

namespace larkdesk::tws {

namespace {

void put_be32(std::string& out, std::uint32_t n) {
  out.push_back(static_cast<char>((n >> 24) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
}

// Going through unsigned char prevents sign extension: where char is signed, a byte 0xFF would
// otherwise become 0xFFFFFFFF and swamp the other three.
std::uint32_t get_be32(const char* p) {
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

std::optional<std::uint32_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + 4, v, 16);
  // from_chars stops at the first character that is no digit and still reports success: "00g1"
  // gives 0 with p at the "g". Hence the check that all four were used.
  if (ec != std::errc() || p != s.data() + 4) return std::nullopt;
  return v;
}

bool is_printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

}  // namespace

// The length covers the version text alone, not the "API" prefix: 100 and 176 give "v100..176", so
// the length is 9.
std::string encode_hello(int min_version, int max_version) {
  std::string text = "v" + std::to_string(min_version);
  if (max_version != min_version) text += ".." + std::to_string(max_version);
  // The explicit 4 keeps the NUL, at which a plain C string would end.
  std::string out("API\0", 4);
  put_be32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
  return out;
}

// The prefix counts each field with its NUL but not itself: "ab" and "" make 3 + 1 = 4 payload
// bytes, 8 in all. An empty field still takes its NUL, so later fields keep their positions.
std::string encode_frame(const Fields& fields) {
  std::size_t n = 0;
  for (const auto& f : fields) n += f.size() + 1;
  std::string out;
  out.reserve(4 + n);
  put_be32(out, static_cast<std::uint32_t>(n));
  for (const auto& f : fields) {
    out += f;
    out.push_back('\0');
  }
  return out;
}

Result<FieldViews> split_fields(std::string_view payload) {
  FieldViews out;
  auto st = split_fields_into(payload, out);
  if (!st) return fail(st.error());
  return out;
}

// Yields one field per NUL, empty ones included: "8\0\0" gives "8" and "". Requiring a NUL at the
// end means no text is left over after the loops. `out` is cleared even on failure, and its views
// live only as long as the bytes of `payload`.
Status split_fields_into(std::string_view payload, FieldViews& out) {
  out.clear();
  if (payload.empty() || payload.back() != '\0')
    return fail(Error::io(payload.empty()
                              ? "TWS sent an empty message"
                              : "TWS sent a message whose last field is not NUL-terminated"));
  const char* const p = payload.data();
  const std::size_t n = payload.size();
  std::size_t start = 0;  // of the field being read
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time (fields are mostly a few bytes long, too short for memchr to pay):
    // a mask with the high bit of exactly the NUL bytes set (no carry crosses a byte), taken
    // lowest byte first.
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // Byte by byte: 0x00 gives 0x7F, inverted 0x80; 0x01 carries into its own high bit, and 0x80
      // has it already, so both give 0xFF, inverted 0.
      std::uint64_t nul = ~(((word & kLow7) + kLow7) | word | kLow7);
      while (nul != 0) {
        // The mark of byte k is bit 8k + 7, and dividing by 8 gives k back. This holds only where
        // the lowest byte comes first in memory, hence the endianness test.
        std::size_t at = i + static_cast<std::size_t>(std::countr_zero(nul)) / 8;
        out.emplace_back(p + start, at - start);
        start = at + 1;
        nul &= nul - 1;
      }
    }
  }
  // The last seven bytes at most, or the whole payload on a big-endian machine. `start` carries
  // over, so a field may begin in the word loop and end here.
  for (; i < n; ++i) {
    if (p[i] == '\0') {
      out.emplace_back(p + start, i - start);
      start = i + 1;
    }
  }
  return {};
}

// Invalidates the views that next() returned, since the buffer may move, shrink or be reallocated.
void FrameBuffer::append(std::string_view bytes) {
  // Drop what next() consumed once it dominates, so the buffer never grows without bound.
  if (pos_ == buf_.size()) {
    // A big frame's room is given back once it has been read, not kept for good.
    if (buf_.capacity() > (std::size_t{1} << 20))
      std::string().swap(buf_);
    else
      buf_.clear();
    pos_ = 0;
  } else if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    // More than half has been consumed, so the move costs less than what was read: with 70000 of
    // 100000 bytes consumed, 30000 move.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

// An empty optional means that more bytes are needed. An error leaves pos_ in place, so calling
// again gives the same error; the stream cannot be resynchronised past a bad length.
Result<std::optional<std::string_view>> FrameBuffer::next() {
  if (buffered() < 4) return std::optional<std::string_view>();
  std::uint32_t n = get_be32(buf_.data() + pos_);
  if (n == 0) return fail(Error::io("TWS sent a frame of length 0"));
  // Checked before waiting for the payload, or a bogus length could make the buffer collect up to
  // 4 GiB.
  if (n > kMaxFrameSize)
    return fail(Error::io("TWS sent a frame of " + std::to_string(n) +
                          " bytes, more than the limit of " + std::to_string(kMaxFrameSize)));
  if (buffered() < 4 + static_cast<std::size_t>(n)) return std::optional<std::string_view>();
  std::string_view payload(buf_.data() + pos_ + 4, n);
  pos_ += 4 + n;
  return std::optional<std::string_view>(payload);
}

// For use at the end of the stream, once next() has no more frames to give; empty if the stream
// ended on a frame boundary. With 10 bytes left and a length of 20 it reports 6 of 20.
std::string FrameBuffer::truncation() const {
  std::size_t left = buffered();
  if (left == 0) return "";
  if (left < 4)
    return "connection closed in the middle of a frame length (" + std::to_string(left) +
           " of 4 bytes)";
  std::uint32_t n = get_be32(buf_.data() + pos_);
  return "connection closed in the middle of a frame (" + std::to_string(left - 4) + " of " +
         std::to_string(n) + " payload bytes)";
}

std::string quote_peer_text(std::string_view text) {
  constexpr std::size_t kMax = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Quotes and backslashes are escaped too, so the peer's text cannot be mistaken for the
    // closing quote or for an escape made here. A tab comes out as \x09.
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  out += text.size() > kMax ? "\"..." : "\"";
  return out;
}

std::string unescape_text(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      auto cp = hex4(text.substr(i + 2));
      if (cp) {
        // hex4 found four digits, so i + 6 is within the text or at its end, and the substr below
        // cannot throw.
        std::size_t used = 6;
        std::uint32_t v = *cp;
        // A surrogate pair is two escapes.
        if (v >= 0xD800 && v < 0xDC00 && text.substr(i + 6, 2) == "\\u") {
          auto lo = hex4(text.substr(i + 8));
          if (lo && *lo >= 0xDC00 && *lo < 0xE000) {
            // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            v = 0x10000 + ((v - 0xD800) << 10) + (*lo - 0xDC00);
            used = 12;
          }
        }
        // A surrogate left without its partner has no UTF-8 form, so it becomes the replacement
        // character.
        if (v >= 0xD800 && v < 0xE000) v = 0xFFFD;
        encode_utf8(v, out);
        i += used;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// The whole text must be a number in range: "12a", " 12" and "+12" all give nullopt.
std::optional<int> parse_int(std::string_view text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_long(std::string_view text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view text) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string format_decimal(double v) {
  if (v == 0) return "0";
  // Fixed notation can be long: the largest double has 309 digits, the smallest needs 324 decimal
  // places.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

void FieldReader::end_of_message(const char* name) {
  error_ = Error::io("bad " + std::string(message_) + " message from TWS: it ends before field " +
                     std::to_string(pos_) + " (" + name + ")");
}

void FieldReader::bad_number(const char* name, std::string_view text) {
  // take() has already stepped past the field, hence pos_ - 1.
  error_ = Error::io("bad " + std::string(message_) + " message from TWS: field " +
                     std::to_string(pos_ - 1) + " (" + name +
                     ") is not a number: " + quote_peer_text(text));
}

void FieldReader::fail_message(const std::string& what) {
  if (!error_) error_ = Error::io("bad " + std::string(message_) + " message from TWS: " + what);
}

// An empty field gives nullopt without an error; text that does not parse gives nullopt and
// records one.
template <typename T>
std::optional<T> FieldReader::read_number(const char* name,
                                          std::optional<T> (*parse)(std::string_view)) {
  const std::string_view* f = take(name);
  if (!f || f->empty()) return std::nullopt;
  auto v = parse(*f);
  if (!v) bad_number(name, *f);
  return v;
}

int FieldReader::read_int(const char* name) { return read_number(name, parse_int).value_or(0); }

std::optional<int> FieldReader::read_int_unset(const char* name) {
  auto v = read_number(name, parse_int);
  // The largest int is the wire's mark for "unset". An empty optional never equals it, so it falls
  // through unchanged.
  if (v == std::numeric_limits<int>::max()) return std::nullopt;
  return v;
}

std::int64_t FieldReader::read_long(const char* name) {
  return read_number(name, parse_long).value_or(0);
}

double FieldReader::read_double(const char* name) {
  return read_number(name, parse_double).value_or(0);
}

std::optional<double> FieldReader::read_double_unset(const char* name) {
  auto v = read_number(name, parse_double);
  if (v == std::numeric_limits<double>::max()) return std::nullopt;
  return v;
}

std::optional<double> FieldReader::read_decimal(const char* name) {
  const std::string_view* f = take(name);
  if (!f || f->empty()) return std::nullopt;
  // Compared as text, because the second number is not exact as a double: it would round to 2^63.
  if (*f == "2147483647" || *f == "9223372036854775807") return std::nullopt;
  auto v = parse_double(*f);
  if (!v || !std::isfinite(*v)) {
    // Positive infinity also counts as unset, while negative infinity and NaN are errors.
    if (v && *v > 0 && std::isinf(*v)) return std::nullopt;
    bad_number(name, *f);
    return std::nullopt;
  }
  if (*v == std::numeric_limits<double>::max()) return std::nullopt;
  return v;
}

bool FieldReader::read_bool(const char* name) { return read_int(name) != 0; }

// A rejected text is still added so that calls can be chained; take() then reports the first error
// instead of the fields. The test also keeps out NUL, which would split the field in two.
FieldWriter& FieldWriter::add(std::string_view text, const char* name) {
  if (!error_ && !is_printable_ascii(text))
    error_ = Error::io("cannot send " + std::string(message_) + ": the " + name + " " +
                       quote_peer_text(text) + " is not printable ASCII");
  fields_.emplace_back(text);
  return *this;
}

FieldWriter& FieldWriter::add_int(std::int64_t v) {
  fields_.push_back(std::to_string(v));
  return *this;
}

FieldWriter& FieldWriter::add_double(double v, const char* name) {
  if (!error_ && !std::isfinite(v))
    error_ = Error::io("cannot send " + std::string(message_) + ": the " + name +
                       " is not a finite number");
  fields_.push_back(std::isfinite(v) ? format_decimal(v) : std::string());
  return *this;
}

FieldWriter& FieldWriter::add_double_unset(std::optional<double> v, const char* name) {
  if (!v) {
    // An unset value still needs its empty field, or the ones after it would shift.
    fields_.emplace_back();
    return *this;
  }
  return add_double(*v, name);
}

// Moves the fields out, so the writer is spent after a successful call.
Result<Fields> FieldWriter::take() {
  if (error_) return fail(*error_);
  return std::move(fields_);
}

}  // namespace larkdesk::tws
