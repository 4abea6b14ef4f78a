#include "dxtrade/window.hpp"

#include <algorithm>

namespace larkdesk::dxtrade {

CollectionWindow::CollectionWindow(net::WebSocket& socket, Clock& clock,
                                   Clock::TimePoint deadline)
    : socket_(socket), clock_(clock), end_(deadline) {}

std::optional<Result<net::WsMessage>> CollectionWindow::next() {
  if (over_) return std::nullopt;
  const Clock::TimePoint now = clock_.now();
  const std::chrono::milliseconds bound = socket_.read_timeout();
  if (!finishing_ && now >= end_) {
    if (!socket_.message_in_progress()) {
      over_ = true;
      return std::nullopt;
    }
    // A message still arriving at the deadline: one more read, of at most one read time-out,
    // completes it.
    finishing_ = true;
    end_ = now + bound;
  }
  if (finishing_) over_ = true;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - now);
  return socket_.read(std::clamp(left, std::chrono::milliseconds(0), bound));
}

}  // namespace larkdesk::dxtrade
