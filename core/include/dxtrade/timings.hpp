#pragma once
// The waits and time-outs of a DXtrade session, apart from the code that keeps them: a caller
// sets them without the push channel's headers.

#include <chrono>

#include "env.hpp"

namespace larkdesk::dxtrade {

/// Read time-outs of the push socket: the bound of one read.
inline constexpr std::chrono::milliseconds kHandshakeReadTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kDrainReadTimeout = std::chrono::milliseconds(500);
inline constexpr std::chrono::milliseconds kStreamReadTimeout = std::chrono::seconds(5);

struct HandshakeTimings {
  /// Snapshot window: ends early after a frame with an Accounts message.
  std::chrono::milliseconds snapshot{std::chrono::seconds(12)};
  /// Settle window after the Accounts message.
  std::chrono::milliseconds settle{std::chrono::seconds(3)};
  /// The socket's read time-out: the longest one read inside a window may wait.
  std::chrono::milliseconds read_timeout = kHandshakeReadTimeout;
  /// Limit for connecting and upgrading.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
};

struct StreamTimings {
  /// Read time-out of the stream thread; a Tick is sent on every expiry.
  std::chrono::milliseconds read_timeout = kStreamReadTimeout;
};

/// The fixed waits of a login and where it reads the time and writes its lines; tests shorten
/// the waits or run them on a manual clock.
struct ConnectTimings {
  /// The push-channel handshakes.
  HandshakeTimings handshake;
  /// Pause after the account switch before draining the push channel.
  std::chrono::milliseconds selection_pause{std::chrono::seconds(2)};
  /// Length of the drain of the push channel after that pause.
  std::chrono::milliseconds drain{std::chrono::seconds(2)};
  /// Wait after the settings frame was sent.
  std::chrono::milliseconds settings_wait{std::chrono::milliseconds(500)};
  /// Limits of every HTTPS request of the session.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  /// The clock every wait of the session reads and sleeps on (the handshakes' included), and
  /// the sink of its progress lines, the handle's later ones included. Never null; must outlive
  /// the session.
  const Env* env = &real_env();
};

}  // namespace larkdesk::dxtrade
