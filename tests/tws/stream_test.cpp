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
  Stream<int> s(q, real_clock());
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
  Stream<int> s(q, real_clock());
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
  Stream<int> s(q, real_clock());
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

// Items are charged the size of their messages: a stream holds at most 64 MiB not yet taken,
// and a reply brings at most 256 MiB in all, taken or not.
TEST(TwsStream, MessageBytesAreBounded) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  using Kind = StreamQueue<int>::Kind;
  struct Case {
    const char* name;
    Kind kind;
    bool take_each;        // the consumer takes every item at once
    std::size_t accepted;  // 1 MiB messages queued before the one that ends the stream
    const char* error;
  } cases[] = {
      {"stream not read", Kind::Stream, false, 63,
       "TWS stream overflow: more than 64 MiB were not taken"},
      {"reply not read", Kind::Reply, false, 63,
       "TWS stream overflow: more than 64 MiB were not taken"},
      {"reply read as it comes", Kind::Reply, true, 255, "TWS sent more than 256 MiB in one reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = std::make_shared<StreamQueue<int>>(c.kind);
    Stream<int> s(q, real_clock());
    std::size_t accepted = 0;
    while (accepted < 1000 && q->push(1, kMiB)) {
      ++accepted;
      if (c.take_each) {
        ASSERT_TRUE(*s.next(0ms));
      }
    }
    EXPECT_EQ(accepted, c.accepted);
    std::size_t left = 0;
    for (;;) {
      auto r = s.next(0ms);
      if (!r) {
        EXPECT_EQ(r.error().text(), c.error);
        break;
      }
      ASSERT_TRUE(*r);
      ++left;
    }
    EXPECT_EQ(left, c.take_each ? 0u : c.accepted);  // what came before the end is delivered
  }
  // A stream whose consumer keeps up has no bound on what passes through it.
  auto q = std::make_shared<StreamQueue<int>>();
  Stream<int> s(q, real_clock());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(q->push(1, kMiB)) << i;
    ASSERT_TRUE(*s.next(0ms));
  }
}

TEST(TwsStream, DroppingRunsTheHookOnceAndRefusesMoreItems) {
  auto q = std::make_shared<StreamQueue<int>>();
  int hooks = 0;
  {
    Stream<int> s(q, real_clock(), [&] { ++hooks; });
    Stream<int> moved(std::move(s));
    Stream<int> assigned(std::make_shared<StreamQueue<int>>(), real_clock());
    assigned = std::move(moved);
  }
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(q->push(1));
}

TEST(ThreadedTwsStream, AWaitingConsumerWakesForAnItemAndForTheEnd) {
  auto q = std::make_shared<StreamQueue<int>>();
  Stream<int> s(q, real_clock());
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
