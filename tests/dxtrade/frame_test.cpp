// Atmosphere frames: messages behind their length prefixes, segment splitting, tracking ids, and
// robustness against mangled input.

#include "dxtrade/frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace larkdesk::dxtrade {
namespace {

// Exactly 36 characters, the length a tracking id must have. The cases below shorten it to 35 or
// swap in a non-hex letter to show that neither is taken as an id.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kId2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
// Holds no "|" and no records, so it decodes both behind a length prefix and when the frame is
// split at every bar; its summary is plain "ORDERS".
const std::string kOrders = R"({"type":"ORDERS","accountId":"A","body":[]})";
const std::string kSwitched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})";

// Gives each message's position among the alternatives of DxTradeMessage, for example 3 for ORDERS
// and 17 for an unknown type. Reordering those alternatives changes the numbers expected
// throughout these tests.
std::vector<std::size_t> variants(const AtmosphereFrame& f) {
  std::vector<std::size_t> out;
  for (const DxTradeMessage& m : f.messages) out.push_back(m.index());
  return out;
}

/// Each message in short, with the texts a "|" could cut: an unknown one as its type and body,
/// orders as their client order ids, positions as their user logins, others as their variant.
std::vector<std::string> summaries(const AtmosphereFrame& f) {
  std::vector<std::string> out;
  for (const DxTradeMessage& m : f.messages) {
    std::string s;
    if (const auto* u = std::get_if<msg::Unknown>(&m)) {
      // The body is kept as JSON text, so a string body shows up with its quotes: kBarNote becomes
      // NOTE "a|b", quotes included.
      s = u->type + " " + u->body.text;
    } else if (const auto* o = std::get_if<msg::Orders>(&m)) {
      s = "ORDERS";
      // A record without the id adds "-", so the summary still shows how many records were
      // decoded: two orders without ids give "ORDERS - -".
      for (const Order& order : o->orders) s += " " + order.clientOrderId.value_or("-");
    } else if (const auto* p = std::get_if<msg::Positions>(&m)) {
      s = "POSITIONS";
      for (const Position& position : p->positions) s += " " + position.userLogin.value_or("-");
    } else {
      s = std::to_string(m.index());
    }
    out.push_back(std::move(s));
  }
  return out;
}

/// An ASCII message behind its length prefix (for ASCII, one UTF-16 unit per byte).
std::string sized(const std::string& ascii) { return std::to_string(ascii.size()) + "|" + ascii; }

// 23 bytes come before the text, then 3 for a|b and 2 to close, which makes 28. The bar sits
// inside the body, so splitting at every bar would leave two broken halves.
const std::string kBarNote = R"({"type":"NOTE","body":"a|b"})";  // 28 bytes
// 32 bytes but 31 UTF-16 units, so the right prefix is size() - 1.
const std::string kCafe = R"({"type":"NOTE","body":"café|x"})";  // "é": 2 bytes, 1 unit
const std::string kGrin =
    "{\"type\":\"NOTE\",\"body\":\"\xF0\x9F\x98\x80|x\"}";  // 4 bytes, 2 units
// 172 bytes but 169 units: the accented letter saves one and the character past U+FFFF saves two.
// The runs of 70 letters put long ASCII stretches on both sides of the accented letter, so the
// count has to be right across mixed text.
const std::string kLongNote = "{\"type\":\"NOTE\",\"body\":\"" + std::string(70, 'x') +
                              "\xC3\xA9|" + std::string(70, 'y') +
                              "\xF0\x9F\x98\x80\"}";  // 3 units fewer than bytes
// The bar is inside a field value. A whole id in the summary therefore proves that the message was
// taken by its length and not cut at the bar.
const std::string kPipedOrder =
    R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"clientOrderId":"gwt-uid|4411"}]})";
const std::string kPipedPosition =
    R"({"type":"POSITIONS","accountId":"A","body":[{"uid":"p","userLogin":"demo|desk"}]})";

TEST(AtmosphereFrame, ReadsMessagesByTheirLengthPrefixes) {
  // The wrapping-length case below has this size built into its digits, 2^64 + 28, so the test
  // stops here if the constant is ever edited to another length.
  ASSERT_EQ(kBarNote.size(), 28u);
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> id;
    std::vector<std::string> messages;
  };
  // In the handshake the prefix 41 covers the 36-character id and the five characters "|0|X|", so
  // the next prefix follows with no further bar. The fallback is all or nothing: once a prefix
  // fails to read, the whole frame is split at bars, even the messages already counted. That is
  // why "no prefix after a message" yields only ORDERS and loses the well-formed note before it.
  // The long-text case expects substr(22, size - 23), which is the body with both its quotes but
  // without the closing brace.
  const Case cases[] = {
      {"bar inside a text", sized(kBarNote), {}, {R"(NOTE "a|b")"}},
      {"array envelope with a bar", sized(R"(["NOTE",null,"a|b"])"), {}, {R"(NOTE "a|b")"}},
      {"white space around the envelope", sized(" " + kBarNote + "\n"), {}, {R"(NOTE "a|b")"}},
      {"two-byte letter counts one unit",
       std::to_string(kCafe.size() - 1) + "|" + kCafe,
       {},
       {R"(NOTE "café|x")"}},
      {"character past U+FFFF counts two units",
       std::to_string(kGrin.size() - 2) + "|" + kGrin,
       {},
       {"NOTE \"\xF0\x9F\x98\x80|x\""}},
      {"long text with both",
       std::to_string(kLongNote.size() - 3) + "|" + kLongNote,
       {},
       {"NOTE " + kLongNote.substr(22, kLongNote.size() - 23)}},
      {"records with bars",
       sized(kPipedPosition) + "|" + sized(kPipedOrder),
       {},
       {"POSITIONS demo|desk", "ORDERS gwt-uid|4411"}},
      {"two messages, no bar between",
       sized(kBarNote) + sized(kPipedOrder),
       {},
       {R"(NOTE "a|b")", "ORDERS gwt-uid|4411"}},
      {"two messages and a trailing bar",
       sized(kPipedOrder) + "|" + sized(kBarNote) + "|",
       {},
       {"ORDERS gwt-uid|4411", R"(NOTE "a|b")"}},
      {"tracking-id handshake", "41|" + kId + "|0|X|", kId, {}},
      {"tracking-id handshake, then a message",
       "41|" + kId + "|0|X|" + sized(kBarNote),
       kId,
       {R"(NOTE "a|b")"}},
      {"tracking id alone", sized(kId), kId, {}},
      {"heartbeat", "1|X", {}, {}},
      {"a JSON message is one message even when it does not decode",
       sized("{|" + kPipedOrder) + "|" + sized(kBarNote),
       {},
       {R"(NOTE "a|b")"}},
      {"empty message", "0||" + sized(kBarNote), {}, {R"(NOTE "a|b")"}},
      // Frames that do not read by their prefixes are split at every "|" as before.
      {"byte count instead of units", std::to_string(kCafe.size()) + "|" + kCafe, {}, {}},
      {"length past the end", "999|" + kOrders, {}, {"ORDERS"}},
      {"prefix not digits", "x|" + sized(kBarNote), {}, {}},
      {"no prefix after a message", sized(kBarNote) + "|" + kOrders, {}, {"ORDERS"}},
      {"huge length", std::string(400, '9') + "|" + kOrders, {}, {"ORDERS"}},
      {"length that wraps to the message's size", "18446744073709551644|" + kBarNote, {}, {}},
      {"count ends inside a surrogate pair", "1|\xF0\x9F\x98\x80|" + sized(kBarNote), {}, {}},
      {"invalid UTF-8 in the counted span", "1|\xFF|" + sized(kBarNote), {}, {}},
      {"cut four-byte character", "2|\xF0\x9F", {}, {}},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share the same two checks.
    SCOPED_TRACE(c.name);
    AtmosphereFrame f = parse_atmosphere_frame(c.frame);
    EXPECT_EQ(f.tracking_id, c.id);
    EXPECT_EQ(summaries(f), c.messages);
  }
}

TEST(AtmosphereFrame, SplitsSegments) {
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> id;
    std::vector<std::size_t> messages;
  };
  // Numbers are variant positions: 3 is ORDERS, 1 is ACCOUNT_SWITCHED and 17 is an unknown type.
  // The first id found wins, wherever it stands in the frame, and a later one is dropped without
  // becoming a message. Segments that are neither an id nor a decodable envelope vanish without
  // disturbing their neighbours, so "{|" before an ORDERS envelope still gives {3}.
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
      {"bar inside unprefixed json cuts it",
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
  // Must be an ASSERT: the next line indexes the first message, which would be out of range on an
  // empty list.
  ASSERT_EQ(f.messages.size(), 1u);
  auto& u = std::get<msg::Unknown>(f.messages[0]);
  EXPECT_EQ(u.type, "SOMETHING");
  // An envelope with no body at all reads as the JSON text null, so code using the body finds
  // valid JSON and not an empty text.
  EXPECT_EQ(u.body.text, "null");
}

/// A realistic frame carrying most message types.
std::string rich_frame() {
  // The ORDERS and POSITIONS envelopes carry bars inside their values ("gwt|1", "d|e"), so they
  // survive only when the frame is read by its length prefixes. Keep the texts ASCII, because
  // sized() counts bytes, and keep the order in step with the list expected by
  // RichFrameDecodesEveryMessage.
  const std::string envelopes[] = {
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A1","paperMoney":true},"availableAccounts":[{"id":"A1"},{"id":2}]}})",
      R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":1000.5,"openPl":-2}}})",
      R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"clientOrderId":"gwt|1","quantity":-5,"instruments":{"B":1,"A":2},"createdTime":1700000000000,"legs":[{"price":"NaN"}]}]})",
      R"({"type":"POSITIONS","accountId":"A1","body":[{"uid":"p","positionKey":{"instrumentId":5,"positionCode":"c"},"quantity":3,"userLogin":"d|e"}]})",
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
  // The id is length-prefixed like the messages, and each part is followed by a bar, so the
  // finished frame ends in one.
  std::string frame = sized(kId) + "|";
  for (const std::string& e : envelopes) frame += sized(e) + "|";
  return frame;
}

TEST(AtmosphereFrame, RichFrameDecodesEveryMessage) {
  AtmosphereFrame f = parse_atmosphere_frame(rich_frame());
  EXPECT_EQ(f.tracking_id, kId);
  // One entry for each of the 14 envelopes, in frame order. A 17 here would mean that a type was
  // no longer recognised and fell through to the unknown message; a missing entry would mean that
  // its envelope was dropped.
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
      {"records with bars", sized(kPipedPosition) + "|" + sized(kPipedOrder), ""},
      {"a prefix that stops short of the last message's end",
       sized(kPipedOrder) + "|" + std::to_string(kPipedOrder.size() - 2) + "|" + kPipedOrder, ""},
      {"handshake last", sized(kPipedOrder) + "41|" + kId + "|0|X|", "]}"},
      {"long text last",
       sized(kPipedOrder) + std::to_string(kLongNote.size() - 3) + "|" + kLongNote, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view-based parser serves as the reference, so these cases state no expected messages of
    // their own; whether the reference itself is right is checked by the tests above.
    const AtmosphereFrame want = parse_atmosphere_frame(c.frame);
    // The 200 spaces leave spare capacity behind the text in every case, the empty frame included.
    std::string text = c.frame + c.spare + std::string(200, ' ');
    text.resize(c.frame.size());  // the spare bytes stay in the capacity
    AtmosphereFrame got = consume_atmosphere_frame(std::move(text));
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
    EXPECT_EQ(got.tracking_id, want.tracking_id);
    EXPECT_EQ(summaries(got), summaries(want));
    // Bounded by both sizes because the EXPECT checks above do not stop the test when the lists
    // differ in length.
    for (std::size_t i = 0; i < got.messages.size() && i < want.messages.size(); ++i) {
      const auto* a = std::get_if<msg::Orders>(&got.messages[i]);
      const auto* b = std::get_if<msg::Orders>(&want.messages[i]);
      if (a && b) {
        // The summaries show only client order ids, so the two orders of the constant above both
        // read "-"; comparing the records themselves catches differences in other fields, such as
        // createdTime.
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
  // Runs up to and including the full size, so the uncut frame is covered too. A cut inside a
  // counted message makes its length run past the end, which sends the whole frame to splitting at
  // bars; the envelopes with bars in their values are then lost, so the count may drop but must
  // not rise.
  for (std::size_t n = 0; n <= frame.size(); ++n) {
    AtmosphereFrame f = parse_atmosphere_frame(std::string_view(frame).substr(0, n));
    ASSERT_LE(f.messages.size(), all) << n;
    // The events are discarded: the check is that converting partly filled messages completes.
    // Moving from m is fine because f is rebuilt for each length.
    for (DxTradeMessage& m : f.messages) (void)into_broker_events(std::move(m));
  }
}

// Random byte changes, insertions and deletions never crash the parser or the decoders.
TEST(AtmosphereFrame, MutatedFramesNeverCrash) {
  const std::string base = rich_frame();
  // Weighted towards characters that matter to the parser: JSON punctuation, the bar, digits and
  // number signs, letters of JSON literals, the backslash, a control character and 0xFF, which
  // never occurs in valid UTF-8.
  const std::string alphabet = "{}[]\":,|0123456789.-eE tnulfarsNaI\\\x01\xff";
  // A fixed seed makes every run produce the same frames, so a failure can be reproduced. Adding
  // or removing a call to rng() changes all the frames after it.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string frame = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    // Each round makes one to eight edits. The empty check protects the modulo below, since
    // erasures could use up the frame and leave a division by zero.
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
          // Removes up to 16 bytes; erase() stops at the end of the string, so a position near the
          // end is fine.
          frame.erase(pos, 1 + rng() % 16);
          break;
      }
    }
    AtmosphereFrame f = parse_atmosphere_frame(frame);
    for (DxTradeMessage& m : f.messages) (void)into_broker_events(std::move(m));
  }
  // Pure noise too.
  for (int round = 0; round < 1000; ++round) {
    // Lengths run from 0 to 199, so empty frames occur as well, and the bytes filled in below can
    // take any of the 256 values.
    std::string frame(rng() % 200, '\0');
    for (char& c : frame) c = static_cast<char>(rng() % 256);
    (void)parse_atmosphere_frame(frame);
  }
}

}  // namespace
}  // namespace larkdesk::dxtrade
