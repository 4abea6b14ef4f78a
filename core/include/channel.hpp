#pragma once
// An unbounded multi-producer, single-consumer channel. The channel is closed for the receiver
// once every Sender is gone; senders learn that the receiver is gone from send() returning false.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "clock.hpp"

namespace larkdesk {

enum class RecvStatus { Ok, Empty, Timeout, Closed };

template <typename T>
class Channel {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    /// Queues `value`; false (and the value dropped) when the receiver is gone.
    bool send(T value) const {
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
      }
      s_->cv.notify_one();
      return true;
    }
    /// Whether the receiver still exists.
    bool receiver_alive() const {
      std::lock_guard lock(s_->mu);
      return s_->receiver_alive;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    /// Releases the channel this receiver held (its senders learn that it is gone).
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    /// Takes one value without waiting: Ok, Empty, or Closed (no senders and nothing queued).
    RecvStatus try_recv(std::optional<T>& out) {
      std::lock_guard lock(s_->mu);
      return take(out, RecvStatus::Empty);
    }

    /// Waits until a value arrives (Ok), `clock` reaches `deadline` (Timeout) or the channel
    /// closes.
    RecvStatus recv_until(Clock& clock, Clock::TimePoint deadline, std::optional<T>& out) {
      std::unique_lock lock(s_->mu);
      clock.wait_until(s_->cv, lock, deadline,
                       [&] { return !s_->queue.empty() || s_->senders == 0; });
      return take(out, RecvStatus::Timeout);
    }

    /// Waits without a deadline: Ok or Closed.
    RecvStatus recv(std::optional<T>& out) {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return take(out, RecvStatus::Closed);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    void release() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->queue.clear();
    }
    RecvStatus take(std::optional<T>& out, RecvStatus when_none) {
      if (!s_->queue.empty()) {
        out.emplace(std::move(s_->queue.front()));
        s_->queue.pop_front();
        return RecvStatus::Ok;
      }
      out.reset();
      return s_->senders == 0 ? RecvStatus::Closed : when_none;
    }
    std::shared_ptr<Shared> s_;
  };

  /// Creates a channel: one sender (copy it for more producers) and the receiver.
  static std::pair<Sender, Receiver> create() {
    auto s = std::make_shared<Shared>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace larkdesk
