// The stream between the client's reader thread and a consumer: order, ends, the bound, and the
// drop hook.
#include "tws/stream.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace larkdesk::tws {
namespace {

using namespace std::chrono_literals;

TEST(TwsStream, DeliversInOrderThenTheEnd) {
  auto q = std::make_shared<StreamQueue<int>>();
  Stream<int> s(q);
  EXPECT_TRUE(q->push(1));
  EXPECT_TRUE(q->push(2));
  auto none = s.try_next();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 1);
  EXPECT_EQ(*s.next(0ms), 2);
  auto idle = s.next(1ms);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_FALSE(s.done());

  q->push(3);
  q->finish(std::nullopt);
  EXPECT_FALSE(q->push(4));  // nothing after the end
  EXPECT_EQ(*s.next(0ms), 3);
  auto end = s.next(0ms);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(s.done());
}

TEST(TwsStream, AnErrorEndIsRepeated) {
  auto q = std::make_shared<StreamQueue<int>>();
  Stream<int> s(q);
  q->push(1);
  q->finish(Error::io("TWS connection closed"));
  q->finish(Error::io("second reason is ignored"));
  EXPECT_EQ(*s.next(0ms), 1);  // items before the end are still delivered
  for (int i = 0; i < 2; ++i) {
    auto r = s.next(0ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TWS connection closed");
  }
  EXPECT_TRUE(s.done());
}

TEST(TwsStream, AConsumerThatNeverTakesEndsTheStreamAtTheBound) {
  auto q = std::make_shared<StreamQueue<int>>();
  Stream<int> s(q);
  for (std::size_t i = 0; i < StreamQueue<int>::kMaxItems; ++i) ASSERT_TRUE(q->push(1));
  EXPECT_FALSE(q->push(1));
  EXPECT_FALSE(q->open());
  std::size_t taken = 0;
  for (;;) {
    auto r = s.next(0ms);
    if (!r) {
      EXPECT_NE(r.error().text().find("overflow"), std::string::npos);
      break;
    }
    ASSERT_TRUE(*r);
    ++taken;
  }
  EXPECT_EQ(taken, StreamQueue<int>::kMaxItems);
}

TEST(TwsStream, DroppingRunsTheHookOnceAndRefusesMoreItems) {
  auto q = std::make_shared<StreamQueue<int>>();
  int hooks = 0;
  {
    Stream<int> s(q, [&] { ++hooks; });
    Stream<int> moved(std::move(s));
    Stream<int> assigned(std::make_shared<StreamQueue<int>>());
    assigned = std::move(moved);
  }
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(q->push(1));
}

TEST(ThreadedTwsStream, AWaitingConsumerWakesForAnItemAndForTheEnd) {
  auto q = std::make_shared<StreamQueue<int>>();
  Stream<int> s(q);
  std::thread producer([q] {
    q->push(7);
    q->finish(Error::io("gone"));
  });
  auto first = s.next(10s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, 7);
  EXPECT_FALSE(s.next(10s));
  producer.join();
}

}  // namespace
}  // namespace larkdesk::tws
