#include "window.hpp"

#include <algorithm>

namespace larkdesk::dxtrade {

CollectionWindow::CollectionWindow(net::WebSocket& socket, Clock& clock,
                                   Clock::TimePoint deadline)
    : socket_(socket), clock_(clock), end_(deadline) {}

std::optional<Result<net::WsMessage>> CollectionWindow::next() {
  if (over_) return std::nullopt;
  const Clock::TimePoint now = clock_.now();
  const std::chrono::milliseconds bound = socket_.read_timeout();
  if (now < end_)
    return socket_.read(std::min(std::chrono::ceil<std::chrono::milliseconds>(end_ - now), bound));
  // At the deadline. A message still arriving: one more read, of at most one read time-out,
  // completes it.
  over_ = true;
  if (!socket_.message_in_progress()) return std::nullopt;
  return socket_.read(bound);
}

}  // namespace larkdesk::dxtrade
