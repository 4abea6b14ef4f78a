/*
 * Forwards written bytes to the target's stream buffer and records those it accepted, split into
 * the last complete line and the one in progress.
 */
#include "last_line_stream.hpp"

namespace larkdesk::cli {

LastLineStream::LastLineStream(std::ostream& target)
    : std::ostream(nullptr), buffer_(target.rdbuf()) {
  // The base is constructed before buffer_ exists, so it starts with a null buffer; setting the
  // real one here also clears the badbit that null caused.
  rdbuf(&buffer_);
}

std::string LastLineStream::last_line() const { return buffer_.last_line(); }

void LastLineStream::Buffer::keep(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      last_ = std::move(current_);
      // A moved-from string has an unspecified value, so it is emptied explicitly.
      current_.clear();
    } else if (current_.size() < kMaxLine) {
      current_ += c;
    }
  }
}

LastLineStream::Buffer::int_type LastLineStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  if (target_ == nullptr || traits_type::eq_int_type(target_->sputc(ch), traits_type::eof()))
    return traits_type::eof();
  keep(std::string_view(&ch, 1));
  return c;
}

std::streamsize LastLineStream::Buffer::xsputn(const char* s, std::streamsize n) {
  if (target_ == nullptr) return 0;
  std::streamsize written = target_->sputn(s, n);
  if (written > 0) keep(std::string_view(s, static_cast<std::size_t>(written)));
  return written;
}

int LastLineStream::Buffer::sync() { return target_ == nullptr ? -1 : target_->pubsync(); }

}  // namespace larkdesk::cli
