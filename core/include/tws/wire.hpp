#pragma once
// The TWS API wire format: length-prefixed frames of NUL-terminated text fields, and the value
// encodings inside them. Pure functions and small value types; no I/O.
//
//   frame   = 4-byte big-endian payload length N, then N bytes of payload
//   payload = field NUL field NUL ... (every field, the last included, ends with NUL)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace larkdesk::tws {

/// Largest payload accepted in either direction (IB's own clients use the same limit).
inline constexpr std::size_t kMaxFrameSize = 0xFFFFFF;

/// The fields of an outgoing message, owned.
using Fields = std::vector<std::string>;
/// The fields of a received message: views into the frame's own bytes, valid only as long as
/// the payload they were split from (for a FrameBuffer's payload: until its next append()).
using FieldViews = std::vector<std::string_view>;

/// The client's hello: "API\0", a 4-byte big-endian length and "v{min}..{max}" (just "v{min}"
/// when both are equal).
std::string encode_hello(int min_version, int max_version);

/// One frame holding `fields`, each terminated by NUL.
std::string encode_frame(const Fields& fields);

/// Splits a payload into views of its fields (they point into `payload`, which must outlive
/// them). Fails when the payload is empty or does not end with NUL.
Result<FieldViews> split_fields(std::string_view payload);
/// As split_fields, into `out` (replacing what it held): a reader that keeps one FieldViews for
/// every message allocates only when a message has more fields than any before. On failure
/// `out` is left empty.
Status split_fields_into(std::string_view payload, FieldViews& out);

/// Cuts a byte stream into frame payloads. Bytes may arrive in pieces of any size.
class FrameBuffer {
 public:
  /// Adds received bytes. Payloads that next() returned before are no longer valid.
  void append(std::string_view bytes);
  /// The next complete payload (a view into the buffer, valid until the next append() or until
  /// the buffer is moved; later next() calls leave it intact),
  /// std::nullopt while it is incomplete, or an error when the announced length is 0 or above
  /// kMaxFrameSize (checked before any payload is buffered beyond what arrived, so a hostile
  /// length never causes a large allocation).
  Result<std::optional<std::string_view>> next();
  /// Bytes received but not yet returned.
  std::size_t buffered() const { return buf_.size() - pos_; }
  /// Describes what is left when the stream ends: "" when nothing, else e.g.
  /// "connection closed in the middle of a frame (10 of 26 payload bytes)".
  std::string truncation() const;

 private:
  std::string buf_;
  std::size_t pos_ = 0;
};

/// Quotes a peer's text for an error message: at most 40 characters, non-printable bytes as
/// \xHH.
std::string quote_peer_text(std::string_view text);

/// Decodes \uXXXX escapes (TWS's rendering of non-ASCII text) into UTF-8. Malformed escapes are
/// kept as they are.
std::string unescape_text(std::string_view text);

/// Reads the fields of one message in order with the reading rules of the protocol. The first
/// failure (a missing field, a number that does not parse) is kept and every later read returns
/// a default; check error() once at the end.
class FieldReader {
 public:
  /// `message` names the message in error texts ("openOrder"). The reader keeps views of
  /// `fields` and of the bytes they point into: both must outlive it.
  FieldReader(std::span<const std::string_view> fields, std::string_view message,
              std::size_t start = 0)
      : fields_(fields), message_(message), pos_(start) {}

  /// INT: decimal 32-bit integer; empty reads as 0.
  int read_int(const char* name);
  /// INT?: empty or 2147483647 is unset.
  std::optional<int> read_int_unset(const char* name);
  /// LONG: decimal 64-bit integer; empty reads as 0.
  std::int64_t read_long(const char* name);
  /// DBL: decimal number, exponent allowed; empty reads as 0.
  double read_double(const char* name);
  /// DBL?: empty or DBL_MAX is unset.
  std::optional<double> read_double_unset(const char* name);
  /// DEC: decimal quantity; empty, 2147483647, 9223372036854775807 and DBL_MAX are unset.
  std::optional<double> read_decimal(const char* name);
  /// BOOL: any non-zero integer is true; empty is false.
  bool read_bool(const char* name);
  /// STR: taken as is.
  std::string read_string(const char* name) {
    const std::string_view* f = take(name);
    return f ? std::string(*f) : std::string();
  }
  /// STR, as a view into the message (for text that is only inspected or transformed).
  std::string_view read_view(const char* name) {
    const std::string_view* f = take(name);
    return f ? *f : std::string_view();
  }
  /// Skips `n` fields of any content.
  void skip(std::size_t n, const char* name) {
    if (error_ || n == 0) return;
    if (n > remaining()) {
      pos_ = std::max(pos_, fields_.size());  // where reading them one by one would stop
      end_of_message(name);
      return;
    }
    pos_ += n;
  }

  /// Fails the message (unless it already failed) with "bad {message} message from TWS: {what}".
  void fail_message(const std::string& what);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return pos_ < fields_.size() ? fields_.size() - pos_ : 0; }
  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  /// The next field, or nullptr once the message failed or has no field left (which fails it).
  const std::string_view* take(const char* name) {
    if (error_) return nullptr;
    if (pos_ >= fields_.size()) {
      end_of_message(name);
      return nullptr;
    }
    return &fields_[pos_++];
  }
  /// Fails the message: it ends before the field at position() (`name`).
  void end_of_message(const char* name);
  void bad_number(const char* name, std::string_view text);
  /// The field as `parse` reads it: nullopt when empty, or when `parse` refuses it (which fails
  /// the message).
  template <typename T>
  std::optional<T> read_number(const char* name, std::optional<T> (*parse)(std::string_view));

  std::span<const std::string_view> fields_;
  std::string_view message_;
  std::size_t pos_;
  std::optional<Error> error_;
};

/// Builds the fields of one outgoing message. Text must be printable ASCII and numbers finite;
/// the first violation is kept (check error()).
class FieldWriter {
 public:
  explicit FieldWriter(std::string_view message) : message_(message) {}

  FieldWriter& add(std::string_view text, const char* name = "text");
  FieldWriter& add_int(std::int64_t v);
  FieldWriter& add_bool(bool v) { return add_int(v ? 1 : 0); }
  /// A double in plain decimal notation ("150.25", "150"); never an exponent.
  FieldWriter& add_double(double v, const char* name = "number");
  /// A double or the empty field when unset.
  FieldWriter& add_double_unset(std::optional<double> v, const char* name = "number");
  /// A quantity: plain decimal, no exponent, no trailing zeros.
  FieldWriter& add_decimal(double v, const char* name = "quantity") { return add_double(v, name); }

  const std::optional<Error>& error() const { return error_; }
  /// The fields, or the first error.
  Result<Fields> take();

 private:
  std::string_view message_;
  Fields fields_;
  std::optional<Error> error_;
};

/// Plain decimal text of a finite double: shortest round-trip digits, no exponent
/// ("0.5", "100", "150.25", "-40.25").
std::string format_decimal(double v);

/// Parses a whole text as a decimal 32-bit integer (optional '-'); nullopt otherwise.
std::optional<int> parse_int(std::string_view text);
std::optional<std::int64_t> parse_long(std::string_view text);
/// Parses a whole text as a double (exponent, "Infinity" accepted), locale-independently.
std::optional<double> parse_double(std::string_view text);

}  // namespace larkdesk::tws
