#pragma once
// A stream of replies from TWS: the client's reader thread queues items, one consumer takes them
// with a bounded wait. A stream ends once: normally (its end marker or final message) or with an
// error (TWS's error reply for the request, the connection closing, a protocol error); items
// queued before the end are still delivered.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "clock.hpp"
#include "error.hpp"

namespace larkdesk::tws {

/// The shared state of one stream: written by the client's reader thread, read by the Stream.
/// Thread-safe. Every item is charged the size of the message it came from and of the item
/// itself. The queue holds at most kMaxItems items and kMaxPendingBytes not yet taken, and a
/// reply (a stream that ends with its last row) brings at most kMaxReplyBytes in all: one item
/// more ends the stream with an error, so a peer that floods cannot use up the memory.
template <typename T>
class StreamQueue {
 public:
  static constexpr std::size_t kMaxItems = 100000;
  static constexpr std::size_t kMaxPendingBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxReplyBytes = std::size_t{256} << 20;

  enum class Kind { Stream, Reply };
  explicit StreamQueue(Kind kind = Kind::Stream) : kind_(kind) {}

  /// Queues an item that came in a message of `message_bytes`; false when the stream has
  /// already ended, the consumer is gone, or a bound is passed (the stream then ends with an
  /// error).
  bool push(T item, std::size_t message_bytes = 0) {
    const std::size_t bytes = message_bytes + sizeof(T);
    {
      std::lock_guard lock(mu_);
      if (ended_ || consumer_gone_) return false;
      std::optional<Error> overflow;
      if (items_.size() >= kMaxItems)
        overflow = Error::io("TWS stream overflow: more than 100000 items were not taken");
      else if (pending_bytes_ + bytes > kMaxPendingBytes)
        overflow = Error::io("TWS stream overflow: more than 64 MiB were not taken");
      else if (kind_ == Kind::Reply && total_bytes_ + bytes > kMaxReplyBytes)
        overflow = Error::io("TWS sent more than 256 MiB in one reply");
      if (overflow) {
        ended_ = true;
        error_ = std::move(overflow);
        cv_.notify_all();
        return false;
      }
      items_.push_back(Item{std::move(item), bytes});
      pending_bytes_ += bytes;
      total_bytes_ += bytes;
    }
    cv_.notify_all();
    return true;
  }
  /// Ends the stream (first call wins): normally when `error` is empty.
  void finish(std::optional<Error> error) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      error_ = std::move(error);
    }
    cv_.notify_all();
  }
  bool open() const {
    std::lock_guard lock(mu_);
    return !ended_ && !consumer_gone_;
  }
  void consumer_gone() {
    std::lock_guard lock(mu_);
    consumer_gone_ = true;
    items_.clear();
    pending_bytes_ = 0;
  }

  /// Waits until an item is queued, the stream ends, or `clock` reaches `deadline`.
  Result<std::optional<T>> take(Clock& clock, Clock::TimePoint deadline, bool* ended) {
    std::unique_lock lock(mu_);
    clock.wait_until(cv_, lock, deadline, [&] { return !items_.empty() || ended_; });
    if (!items_.empty()) {
      T item = std::move(items_.front().value);
      pending_bytes_ -= items_.front().bytes;
      items_.pop_front();
      *ended = false;
      return std::optional<T>(std::move(item));
    }
    *ended = ended_;
    if (ended_ && error_) return fail(*error_);
    return std::optional<T>();
  }

 private:
  struct Item {
    T value;
    std::size_t bytes;  // what it is charged
  };

  const Kind kind_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  std::size_t pending_bytes_ = 0;  // charged to the items not yet taken
  std::size_t total_bytes_ = 0;    // charged to every item so far
  bool ended_ = false;
  bool consumer_gone_ = false;
  std::optional<Error> error_;
};

/// The consumer's end of a stream. Movable, not copyable; used by one thread at a time.
/// Dropping it tells the client that nobody reads any more (and, where the request has one,
/// sends TWS the matching cancel message).
template <typename T>
class Stream {
 public:
  /// `clock` times next() and outlives the stream.
  Stream(std::shared_ptr<StreamQueue<T>> queue, Clock& clock, std::function<void()> on_drop = {})
      : queue_(std::move(queue)), clock_(&clock), on_drop_(std::move(on_drop)) {}
  Stream(Stream&& o) noexcept = default;
  Stream& operator=(Stream&& o) noexcept {
    if (this != &o) {
      release();
      queue_ = std::move(o.queue_);
      clock_ = o.clock_;
      on_drop_ = std::move(o.on_drop_);
      done_ = o.done_;
    }
    return *this;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { release(); }

  /// Waits up to `timeout` for the next item:
  ///   an item            the next item, in arrival order;
  ///   std::nullopt       nothing within `timeout` (the stream is open) or the stream ended
  ///                      normally (then done() is true);
  ///   an Error           the stream ended with this error (done() is true; every later call
  ///                      returns it again).
  /// Never waits longer than `timeout`; a zero timeout polls.
  Result<std::optional<T>> next(std::chrono::milliseconds timeout) {
    bool ended = false;
    auto r = queue_->take(*clock_, clock_->now() + timeout, &ended);
    if (ended) done_ = true;
    return r;
  }
  /// next() without waiting.
  Result<std::optional<T>> try_next() { return next(std::chrono::milliseconds(0)); }

  /// True once a call has found the stream ended and every item taken.
  bool done() const { return done_; }

 private:
  void release() {
    if (!queue_) return;
    // The hook first: it still finds the request open while the reader may be delivering to it.
    if (on_drop_) on_drop_();
    queue_->consumer_gone();
    queue_.reset();
    on_drop_ = nullptr;
  }

  std::shared_ptr<StreamQueue<T>> queue_;
  Clock* clock_;
  std::function<void()> on_drop_;
  bool done_ = false;
};

}  // namespace larkdesk::tws
