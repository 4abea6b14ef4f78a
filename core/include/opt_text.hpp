#pragma once
// An optional text in 16 bytes, for the records kept by the hundred thousand (orders): a
// std::optional<std::string> takes 40.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace larkdesk {

/// Reads like std::optional<std::string>, with the value as a std::string_view into the object
/// (valid while it lives unchanged). Texts of up to 15 bytes are held inline, longer ones in one
/// heap block of their size.
class OptText {
 public:
  OptText() noexcept { set_tag(kAbsent); }
  OptText(std::nullopt_t) noexcept : OptText() {}
  OptText(std::string_view s) { init(s); }
  OptText(const std::string& s) : OptText(std::string_view(s)) {}
  OptText(const char* s) : OptText(std::string_view(s)) {}
  OptText(const std::optional<std::string>& s) : OptText() {
    if (s) init(*s);
  }
  OptText(const OptText& o) : OptText() {
    if (o) init(*o);
  }
  OptText(OptText&& o) noexcept {
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    o.set_tag(kAbsent);
  }
  OptText& operator=(const OptText& o) {
    if (this != &o) *this = OptText(o);
    return *this;
  }
  OptText& operator=(OptText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(bytes_, o.bytes_, sizeof bytes_);
      o.set_tag(kAbsent);
    }
    return *this;
  }
  ~OptText() { release(); }

  bool has_value() const noexcept { return tag() != kAbsent; }
  explicit operator bool() const noexcept { return has_value(); }
  /// The text; only when has_value().
  std::string_view operator*() const noexcept {
    if (tag() == kHeap) return {heap_data(), heap_size()};
    return {reinterpret_cast<const char*>(bytes_), tag()};
  }
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const noexcept { return &text; }
  };
  Arrow operator->() const noexcept { return {**this}; }
  std::string value_or(std::string_view absent) const {
    return std::string(has_value() ? **this : absent);
  }
  void reset() noexcept {
    release();
    set_tag(kAbsent);
  }
  std::optional<std::string> to_optional() const {
    if (!has_value()) return std::nullopt;
    return std::string(**this);
  }

  friend bool operator==(const OptText& a, const OptText& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OptText& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const OptText& a, std::string_view b) noexcept {
    return a.has_value() && *a == b;
  }
  friend bool operator==(const OptText& a, const std::string& b) noexcept {
    return a == std::string_view(b);
  }
  friend bool operator==(const OptText& a, const char* b) noexcept {
    return a == std::string_view(b);
  }

 private:
  // bytes_[15] is the tag: the inline length (0 to 15), kHeap or kAbsent. A heap text keeps its
  // pointer in bytes 0-7 and its size in bytes 8-14.
  static constexpr unsigned char kHeap = 0x80;
  static constexpr unsigned char kAbsent = 0xff;
  static constexpr std::size_t kInline = 15;

  unsigned char tag() const noexcept { return bytes_[15]; }
  void set_tag(unsigned char t) noexcept { bytes_[15] = t; }
  const char* heap_data() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t heap_size() const noexcept {
    std::uint64_t n = 0;
    for (int i = 6; i >= 0; --i) n = n << 8 | bytes_[8 + i];
    return static_cast<std::size_t>(n);
  }
  void init(std::string_view s) {
    if (s.size() <= kInline) {
      if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
      set_tag(static_cast<unsigned char>(s.size()));
      return;
    }
    char* p = new char[s.size()];
    std::memcpy(p, s.data(), s.size());
    std::memcpy(bytes_, &p, sizeof p);
    std::uint64_t n = s.size();
    for (int i = 0; i < 7; ++i, n >>= 8) bytes_[8 + i] = static_cast<unsigned char>(n);
    set_tag(kHeap);
  }
  void release() noexcept {
    if (tag() == kHeap) delete[] heap_data();
  }

  alignas(8) unsigned char bytes_[16];
};

static_assert(sizeof(OptText) == 16);

}  // namespace larkdesk
