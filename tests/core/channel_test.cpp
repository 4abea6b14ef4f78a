#include "channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/manual_clock.hpp"

namespace larkdesk {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using IntChannel = Channel<int>;

TEST(Channel, QueuedValuesAreDeliveredBeforeClosed) {
  auto [tx, rx] = IntChannel::create();
  std::optional<int> out;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
  EXPECT_FALSE(out.has_value());
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  { IntChannel::Sender gone = std::move(tx); }
  ASSERT_EQ(rx.try_recv(out), RecvStatus::Ok);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(rx.recv(out), RecvStatus::Ok);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Closed);
  EXPECT_EQ(rx.recv(out), RecvStatus::Closed);
  EXPECT_EQ(rx.recv_until(real_clock(), Steady::now() + 10s, out), RecvStatus::Closed);
  EXPECT_FALSE(out.has_value());
}

TEST(Channel, StaysOpenWhileAnyCopyOfTheSenderLives) {
  auto [tx, rx] = IntChannel::create();
  std::optional<int> out;
  {
    IntChannel::Sender copy = tx;
    { IntChannel::Sender gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
    EXPECT_TRUE(copy.send(7));
  }
  ASSERT_EQ(rx.try_recv(out), RecvStatus::Ok);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = IntChannel::create();
  EXPECT_TRUE(tx.receiver_alive());
  { IntChannel::Receiver gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, AssigningOverAReceiverReleasesItsChannel) {
  auto [old_tx, old_rx] = IntChannel::create();
  auto [new_tx, new_rx] = IntChannel::create();
  old_rx = std::move(new_rx);
  EXPECT_FALSE(old_tx.send(1));
  EXPECT_TRUE(new_tx.send(2));
  std::optional<int> out;
  ASSERT_EQ(old_rx.try_recv(out), RecvStatus::Ok);
  EXPECT_EQ(out, 2);
}

TEST(Channel, RecvUntilTimesOutWhileSendersLive) {
  auto [tx, rx] = IntChannel::create();
  std::optional<int> out;
  auto start = Steady::now();
  EXPECT_EQ(rx.recv_until(real_clock(), start + 50ms, out), RecvStatus::Timeout);
  EXPECT_GE(Steady::now() - start, 50ms);
  EXPECT_FALSE(out.has_value());
  // A deadline already passed still hands over what is queued.
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(rx.recv_until(real_clock(), start, out), RecvStatus::Ok);
  EXPECT_EQ(out, 3);
}

// The deadline is one of the receiver's clock: a test's clock ends the wait when it passes it,
// neither at once nor after a real wait as long.
TEST(ThreadedChannel, RecvUntilEndsAtItsClocksDeadline) {
  test::ManualClock clock;
  auto [tx, rx] = IntChannel::create();
  const long looks = clock.blocked_looks();
  auto waited = std::async(std::launch::async, [&, &rx = rx] {
    std::optional<int> out;
    return rx.recv_until(clock, clock.now() + 10s, out);
  });
  clock.wait_for_blocked_looks_after(looks);
  clock.advance(9s);
  EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout) << "ended before its deadline";
  clock.advance(1s);
  const bool in_time = waited.wait_for(5s) == std::future_status::ready;
  if (!in_time) clock.advance(1h);  // so that a failing run still ends
  EXPECT_TRUE(in_time) << "still waiting once the clock passed its deadline";
  EXPECT_EQ(waited.get(), RecvStatus::Timeout);
}

TEST(ThreadedChannel, KeepsEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  auto [tx, rx] = Channel<std::pair<int, int>>::create();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto gone = std::move(tx); }

  std::vector<int> next(kProducers, 0);
  std::optional<std::pair<int, int>> out;
  RecvStatus status;
  while ((status = rx.recv_until(real_clock(), Steady::now() + 30s, out)) == RecvStatus::Ok) {
    auto [p, i] = *out;
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
  }
  EXPECT_EQ(status, RecvStatus::Closed);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
  for (auto& t : producers) t.join();
}

TEST(ThreadedChannel, PendingReceiveWakesWhenTheLastSenderEnds) {
  auto [tx, rx] = IntChannel::create();
  std::thread producer([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(50ms);
    { auto gone = std::move(sender); }
  });
  std::optional<int> out;
  auto start = Steady::now();
  EXPECT_EQ(rx.recv_until(real_clock(), start + 20s, out), RecvStatus::Closed);
  EXPECT_LT(Steady::now() - start, 10s);
  producer.join();

  auto [tx2, rx2] = IntChannel::create();
  std::thread producer2([sender = std::move(tx2)]() mutable {
    std::this_thread::sleep_for(50ms);
    { auto gone = std::move(sender); }
  });
  EXPECT_EQ(rx2.recv(out), RecvStatus::Closed);
  producer2.join();
}

TEST(ThreadedChannel, ProducerStopsWhenTheReceiverIsDropped) {
  auto [tx, rx] = IntChannel::create();
  std::thread producer([sender = std::move(tx)] {
    while (sender.send(0)) std::this_thread::yield();
  });
  std::optional<int> out;
  ASSERT_EQ(rx.recv(out), RecvStatus::Ok);
  { IntChannel::Receiver gone = std::move(rx); }
  producer.join();  // hangs (and the test times out) if send never fails
}

}  // namespace
}  // namespace larkdesk
