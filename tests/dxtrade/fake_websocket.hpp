#pragma once
// A scripted net::WebSocket for the push-channel tests: reads return the queued results in
// order (TimedOut once the script is empty, after sleeping the time-out so that deadlines pass,
// on the wire's clock when it has one), and everything sent is recorded. Thread-safe, so a test
// may inspect it while a stream thread owns it.
//
// With a clock, a wire may instead carry a timeline: messages that begin to arrive and complete
// at given times on that clock. A read then returns the next message when it completes within
// the read's time-out (the clock moved to that time), and TimedOut at the end of the time-out
// otherwise; a message whose first bytes are in is "in progress".

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"
#include "net/websocket.hpp"

namespace larkdesk::dxtrade::testing_support {

struct FakeWire {
  std::mutex mu;
  std::deque<Result<net::WsMessage>> script;
  std::vector<std::string> sent;  // "text:...", "pong:...", "ping:...", "close"
  std::chrono::milliseconds timeout{0};
  int reads = 0;
  bool destroyed = false;
  /// Sleep this long for a TimedOut read instead of the configured time-out (0: the time-out).
  std::chrono::milliseconds idle_sleep{-1};
  /// Sleep this long before returning each scripted result.
  std::chrono::milliseconds script_delay{0};
  /// When set, a TimedOut read sleeps on this clock instead of in real time.
  Clock* clock = nullptr;
  /// Used instead of the script when not empty (needs `clock`).
  struct Arrival {
    Clock::Duration begins;     // since the clock's start: the first bytes are in
    Clock::Duration completes;  // the last bytes are in
    net::WsMessage message;
  };
  std::deque<Arrival> timeline;
  /// The time-out of every read, in order.
  std::vector<std::chrono::milliseconds> read_timeouts;
};

class FakeWebSocket final : public net::WebSocket {
 public:
  explicit FakeWebSocket(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  ~FakeWebSocket() override {
    std::lock_guard lock(wire_->mu);
    wire_->destroyed = true;
  }

  Result<net::WsMessage> read(std::chrono::milliseconds timeout) override {
    if (auto timed = read_timeline(timeout)) return *timed;
    std::chrono::milliseconds sleep;
    Clock* clock = nullptr;
    {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(wire_->mu);
        delay = wire_->script.empty() ? std::chrono::milliseconds(0) : wire_->script_delay;
      }
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(wire_->mu);
      ++wire_->reads;
      if (!wire_->script.empty()) {
        auto r = std::move(wire_->script.front());
        wire_->script.pop_front();
        if (!r || r->kind != net::WsMessageKind::TimedOut) return r;
      }
      sleep = wire_->idle_sleep.count() >= 0 ? wire_->idle_sleep : timeout;
      clock = wire_->clock;
    }
    if (clock)
      clock->sleep(sleep);
    else
      std::this_thread::sleep_for(sleep);
    return net::WsMessage{net::WsMessageKind::TimedOut, {}, 0};
  }
  void set_read_timeout(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(wire_->mu);
    wire_->timeout = timeout;
  }
  std::chrono::milliseconds read_timeout() const override {
    std::lock_guard lock(wire_->mu);
    return wire_->timeout;
  }
  bool message_in_progress() const override {
    std::lock_guard lock(wire_->mu);
    return !wire_->timeline.empty() &&
           wire_->clock->now() >= Clock::TimePoint{} + wire_->timeline.front().begins;
  }
  Status send_text(std::string_view text) override { return record("text:" + std::string(text)); }
  Status send_ping(std::string_view p) override { return record("ping:" + std::string(p)); }
  Status send_pong(std::string_view p) override { return record("pong:" + std::string(p)); }
  Status close() override { return record("close"); }

 private:
  std::optional<Result<net::WsMessage>> read_timeline(std::chrono::milliseconds timeout) {
    Clock* clock;
    Clock::TimePoint until;
    std::optional<net::WsMessage> message;
    {
      std::lock_guard lock(wire_->mu);
      wire_->read_timeouts.push_back(timeout);
      if (wire_->timeline.empty()) return std::nullopt;
      clock = wire_->clock;
      until = clock->now() + timeout;
      Clock::TimePoint completes = Clock::TimePoint{} + wire_->timeline.front().completes;
      if (completes <= until) {
        until = std::max(completes, clock->now());
        message = std::move(wire_->timeline.front().message);
        wire_->timeline.pop_front();
      }
      ++wire_->reads;
    }
    clock->sleep_until(until);
    if (message) return Result<net::WsMessage>(std::move(*message));
    return Result<net::WsMessage>(net::WsMessage{net::WsMessageKind::TimedOut, {}, 0});
  }

  Status record(std::string what) {
    std::lock_guard lock(wire_->mu);
    wire_->sent.push_back(std::move(what));
    return {};
  }
  std::shared_ptr<FakeWire> wire_;
};

inline net::WsMessage text_message(std::string payload) {
  return net::WsMessage{net::WsMessageKind::Text, std::move(payload), 0};
}
inline Result<net::WsMessage> text(std::string payload) { return text_message(std::move(payload)); }
inline Result<net::WsMessage> of_kind(net::WsMessageKind kind, std::string payload = {}) {
  return net::WsMessage{kind, std::move(payload), 0};
}

}  // namespace larkdesk::dxtrade::testing_support
