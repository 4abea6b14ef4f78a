// Atmosphere frames: segment splitting, tracking ids, and robustness against mangled input.

#include "dxtrade/frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace larkdesk::dxtrade {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kId2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const std::string kOrders = R"({"type":"ORDERS","accountId":"A","body":[]})";
const std::string kSwitched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})";

std::vector<std::size_t> variants(const AtmosphereFrame& f) {
  std::vector<std::size_t> out;
  for (const DxTradeMessage& m : f.messages) out.push_back(m.index());
  return out;
}

TEST(AtmosphereFrame, SplitsSegments) {
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> id;
    std::vector<std::size_t> messages;
  };
  const Case cases[] = {
      {"tracking id only", kId + "|", kId, {}},
      {"upper-case tracking id", kId2, kId2, {}},
      {"length prefix and envelope", std::to_string(kOrders.size()) + "|" + kOrders, {}, {3}},
      {"two prefixed envelopes",
       std::to_string(kOrders.size()) + "|" + kOrders + "|" + std::to_string(kSwitched.size()) +
           "|" + kSwitched,
       {},
       {3, 1}},
      {"second id is not an id", kId + "|" + kId2 + "|" + kOrders, kId, {3}},
      {"broken segment skipped", "{|" + kOrders, {}, {3}},
      {"bar inside json cuts it",
       R"({"type":"X","body":"a|b"})"
       "|" +
           kOrders,
       {},
       {3}},
      {"empty frame", "", {}, {}},
      {"only bars", "|||", {}, {}},
      {"only digits", "12|34", {}, {}},
      {"35 characters", kId.substr(1), {}, {}},
      {"36 with a non-hex letter", "g" + kId.substr(1), {}, {}},
      {"unknown type still a message", R"({"type":"HEARTBEAT"})", {}, {17}},
      {"white space around json", "  " + kOrders + "\n", {}, {3}},
      {"id after messages", kOrders + "|" + kId, kId, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtmosphereFrame f = parse_atmosphere_frame(c.frame);
    EXPECT_EQ(f.tracking_id, c.id);
    EXPECT_EQ(variants(f), c.messages);
  }
}

TEST(AtmosphereFrame, EnvelopeWithoutAccountAndBody) {
  AtmosphereFrame f = parse_atmosphere_frame(R"({"type":"SOMETHING"})");
  ASSERT_EQ(f.messages.size(), 1u);
  auto& u = std::get<msg::Unknown>(f.messages[0]);
  EXPECT_EQ(u.type, "SOMETHING");
  EXPECT_EQ(u.body.text, "null");
}

/// A realistic frame carrying most message types.
std::string rich_frame() {
  const std::string envelopes[] = {
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A1","paperMoney":true},"availableAccounts":[{"id":"A1"},{"id":2}]}})",
      R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":1000.5,"openPl":-2}}})",
      R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"quantity":-5,"instruments":{"B":1,"A":2},"createdTime":1700000000000,"legs":[{"price":"NaN"}]}]})",
      R"({"type":"POSITIONS","accountId":"A1","body":[{"uid":"p","positionKey":{"instrumentId":5,"positionCode":"c"},"quantity":3}]})",
      R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"ask":2,"markPrice":1.5,"date":5}]})",
      R"({"type":"TRADE","body":[{"symbol":"A","last":1,"volume":10,"time":5}]})",
      R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":3,"state":"LOCATE_OFFER_RECEIVED","offerQuantity":100,"offerPrice":0.1,"totalPrice":10,"expiresIn":1700000000000}]})",
      R"({"type":"SHORT_LOCATE_QUOTE","body":{"requestId":"R","rate":0.02,"availableQuantity":500}})",
      R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,"size":2,"marketMakerTOs":[{"exchangeCode":"Q","size":1}]}]}]})",
      R"({"type":"TIME_AND_SALE","body":[{"symbol":"A","list":[{"time":1,"price":2,"size":3}]}]})",
      R"({"type":"CMEG_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A1":{"STOCK":"R"}}}})",
      R"({"type":"USER_SETTINGS","body":{"settings":{"k":"v"}}})",
      R"({"type":"INSTRUMENTS","body":[{"id":5,"symbol":"A","additionalFields":{"x":"y"}}]})",
      R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":"12.5"}]})",
  };
  std::string frame = kId + "|";
  for (const std::string& e : envelopes) frame += std::to_string(e.size()) + "|" + e + "|";
  return frame;
}

TEST(AtmosphereFrame, RichFrameDecodesEveryMessage) {
  AtmosphereFrame f = parse_atmosphere_frame(rich_frame());
  EXPECT_EQ(f.tracking_id, kId);
  EXPECT_EQ(variants(f),
            (std::vector<std::size_t>{0, 2, 3, 4, 6, 7, 11, 10, 14, 15, 12, 13, 5, 8}));
}

// A frame handed over is decoded as the same text seen through a view, whatever its spare
// capacity holds after the text, and its memory is given up.
TEST(AtmosphereFrame, ConsumedFrameDecodesAsTheViewAndIsFreed) {
  const std::string orders =
      R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"createdTime":5},{"orderId":2}]})";
  const std::string rich = rich_frame();
  struct Case {
    const char* name;
    std::string frame;
    std::string spare;  // bytes left in the capacity after the text
  };
  const Case cases[] = {
      {"rich frame", rich, ""},
      {"rich frame without its last bar", rich.substr(0, rich.size() - 1), "]}"},
      {"prefixed orders", std::to_string(orders.size()) + "|" + orders, ""},
      {"orders cut before their end, completed in the spare bytes",
       orders.substr(0, orders.size() - 2), "]}"},
      {"id and cut envelope", kId + "|" + R"({"type":"X","body":1)", "}"},
      {"empty", "", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AtmosphereFrame want = parse_atmosphere_frame(c.frame);
    std::string text = c.frame + c.spare + std::string(200, ' ');
    text.resize(c.frame.size());  // the spare bytes stay in the capacity
    AtmosphereFrame got = consume_atmosphere_frame(std::move(text));
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
    EXPECT_EQ(got.tracking_id, want.tracking_id);
    EXPECT_EQ(variants(got), variants(want));
    for (std::size_t i = 0; i < got.messages.size() && i < want.messages.size(); ++i) {
      const auto* a = std::get_if<msg::Orders>(&got.messages[i]);
      const auto* b = std::get_if<msg::Orders>(&want.messages[i]);
      if (a && b) {
        EXPECT_EQ(a->orders, b->orders);
      }
    }
  }
}

// Every prefix of a valid frame parses without failing, and yields no more messages than the
// whole frame; events can be produced from whatever decoded.
TEST(AtmosphereFrame, TruncationSweep) {
  const std::string frame = rich_frame();
  const std::size_t all = parse_atmosphere_frame(frame).messages.size();
  for (std::size_t n = 0; n <= frame.size(); ++n) {
    AtmosphereFrame f = parse_atmosphere_frame(std::string_view(frame).substr(0, n));
    ASSERT_LE(f.messages.size(), all) << n;
    for (DxTradeMessage& m : f.messages) (void)into_broker_events(std::move(m));
  }
}

// Random byte changes, insertions and deletions never crash the parser or the decoders.
TEST(AtmosphereFrame, MutatedFramesNeverCrash) {
  const std::string base = rich_frame();
  const std::string alphabet = "{}[]\":,|0123456789.-eE tnulfarsNaI\\\x01\xff";
  std::mt19937 rng(20240611);
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 3000; ++round) {
    std::string frame = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !frame.empty(); ++e) {
      std::size_t pos = rng() % frame.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          frame[pos] = c;
          break;
        case 1:
          frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(pos), c);
          break;
        default:
          frame.erase(pos, 1 + rng() % 16);
          break;
      }
    }
    AtmosphereFrame f = parse_atmosphere_frame(frame);
    for (DxTradeMessage& m : f.messages) (void)into_broker_events(std::move(m));
  }
  // Pure noise too.
  for (int round = 0; round < 1000; ++round) {
    std::string frame(rng() % 200, '\0');
    for (char& c : frame) c = static_cast<char>(rng() % 256);
    (void)parse_atmosphere_frame(frame);
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace larkdesk::dxtrade
