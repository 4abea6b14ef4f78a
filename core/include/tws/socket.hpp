#pragma once
// The byte transport to TWS/IB Gateway: a connected TCP socket as a file descriptor, with
// bounded waits. The client frames and decodes; this file only moves bytes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "clock.hpp"
#include "error.hpp"
#include "tws/client.hpp"

namespace larkdesk::tws {

/// Resolves the address and connects to each resolved address in turn until one accepts, all
/// within `limit` of `clock`; turns Nagle's algorithm off. Returns the descriptor, which the caller
/// owns and closes. Fails with Error::io: the system's text ("Connection refused", cause Refused),
/// "connection reset: ..." when the peer resets the connection at once (Closed), or "No
/// connection to ... within ..." (TimedOut).
Result<int> connect_socket(const GatewayAddress& address, std::chrono::milliseconds limit,
                           Clock& clock);

/// Writes every byte before `deadline` of `clock`. Fails with Error::io: the system's text, or
/// "timed out" (cause TimedOut) when the peer does not read.
Status write_all(int fd, std::string_view bytes, Clock::TimePoint deadline, Clock& clock);

/// Reads what has arrived into `buf`, waiting until `deadline` of `clock` (for ever without one):
/// the number of bytes (0 at the end of the stream), std::nullopt when the deadline passed, or
/// Error::io with the system's text. A shutdown of the socket from another thread ends a wait.
Result<std::optional<std::size_t>> read_some(int fd, char* buf, std::size_t size,
                                             std::optional<Clock::TimePoint> deadline,
                                             Clock& clock);

}  // namespace larkdesk::tws
