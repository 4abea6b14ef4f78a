#pragma once
// An output stream that passes every byte on to another stream at once and keeps the last line
// written through it, for a message that must repeat the line a failure ended with.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace larkdesk::cli {

class LastLineStream : public std::ostream {
 public:
  /// Writes through to `target`, which must outlive this stream. Unbuffered: each write reaches
  /// `target` before the call returns.
  explicit LastLineStream(std::ostream& target);

  /// The last complete line written, without its newline; the text after the last newline when
  /// no newline followed it; empty before anything was written. A line longer than kMaxLine
  /// bytes keeps its first kMaxLine bytes.
  std::string last_line() const;

  static constexpr std::size_t kMaxLine = 64 * 1024;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::streambuf* target) : target_(target) {}
    std::string last_line() const { return current_.empty() ? last_ : current_; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void keep(std::string_view text);

    std::streambuf* target_;
    std::string last_;     // the last complete line
    std::string current_;  // the line being written
  };

  Buffer buffer_;
};

}  // namespace larkdesk::cli
