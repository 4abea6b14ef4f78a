// WebSocket frame encoding and message reassembly.

#include "net/ws_frame.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace larkdesk::net {
namespace {

// Takes ints because values such as 0x81 do not fit a signed char in a braced list. Zero bytes are
// kept, where a C string would end at the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(WsFrameEncode, MasksClientFrames) {
  // The masked "Hello" of RFC 6455, section 5.7.
  EXPECT_EQ(encode_client_frame(WsOpcode::Text, "Hello", {0x37, 0xfa, 0x21, 0x3d}),
            bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  // 300 is over 125, so the length byte is 126 plus the mask bit, 0xFE, followed by 0x012C in two
  // bytes. The size adds the 4-byte header, the 4-byte key and the payload.
  std::string mid = encode_client_frame(WsOpcode::Binary, std::string(300, 'x'), {0, 0, 0, 0});
  EXPECT_EQ(mid.substr(0, 4), bytes({0x82, 0xFE, 0x01, 0x2C}));
  EXPECT_EQ(mid.size(), 4u + 4u + 300u);
  // 70000 does not fit in 16 bits, so the marker is 127 plus the mask bit, 0xFF, and eight bytes
  // hold 0x11170.
  std::string big = encode_client_frame(WsOpcode::Text, std::string(70000, 'x'), {0, 0, 0, 0});
  EXPECT_EQ(big.substr(0, 10), bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}));
  // Without a code the close payload is empty, yet the frame still has the mask bit and carries
  // the key. With one, the code comes first in network order: 1000 is 0x03E8.
  EXPECT_EQ(encode_client_frame(WsOpcode::Close, close_payload(std::nullopt), {1, 2, 3, 4}),
            bytes({0x88, 0x80, 1, 2, 3, 4}));
  EXPECT_EQ(close_payload(1000, "bye"), bytes({0x03, 0xE8, 'b', 'y', 'e'}));
}

TEST(WsFrameDecoder, ReassemblesMessages) {
  struct Case {
    const char* name;
    std::string wire;
    std::vector<WsFrameMessage> messages;
  };
  // In these frames 0x01 opens a text message, 0x00 continues it and 0x80 ends it. A ping may come
  // between fragments and is delivered at once, so it is listed before the text it interrupts. The
  // lengths 256 and 65536 exercise the two extended forms.
  const Case cases[] = {
      {"text", bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}), {{WsOpcode::Text, "Hello"}}},
      {"fragments with a ping between",
       bytes({0x01, 0x03, 'H', 'e', 'l', 0x89, 0x01, 'p', 0x80, 0x02, 'l', 'o'}),
       {{WsOpcode::Ping, "p"}, {WsOpcode::Text, "Hello"}}},
      {"16-bit length",
       bytes({0x82, 0x7E, 0x01, 0x00}) + std::string(256, 'z'),
       {{WsOpcode::Binary, std::string(256, 'z')}}},
      {"64-bit length",
       bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}) + std::string(65536, 'q'),
       {{WsOpcode::Text, std::string(65536, 'q')}}},
      {"close with code",
       bytes({0x88, 0x02, 0x03, 0xE8}),
       {{WsOpcode::Close, bytes({0x03, 0xE8})}}},
      {"three fragments, one empty, then another message",
       bytes({0x01, 0x02, 'a', 'b', 0x00, 0x00, 0x80, 0x01, 'c', 0x82, 0x01, 'd'}),
       {{WsOpcode::Text, "abc"}, {WsOpcode::Binary, "d"}}},
      {"pong and empty text",
       bytes({0x8A, 0x00, 0x81, 0x00}),
       {{WsOpcode::Pong, ""}, {WsOpcode::Text, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrameDecoder d;
    d.feed(c.wire);
    std::vector<WsFrameMessage> got;
    for (;;) {
      // next() has three outcomes: an error, an empty optional when more bytes are needed, or a
      // message. Only the empty one ends the loop.
      auto m = d.next();
      ASSERT_TRUE(m) << m.error().text();
      if (!*m) break;
      got.push_back(std::move(**m));
    }
    ASSERT_EQ(got.size(), c.messages.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].opcode, c.messages[i].opcode);
      EXPECT_EQ(got[i].payload, c.messages[i].payload);
    }
  }
}

TEST(WsFrameDecoder, RejectsProtocolViolations) {
  struct Case {
    const char* name;
    std::string wire;
  };
  // Each row breaks one framing rule. The long ping has 126 bytes, one more than a control frame
  // may carry, and the fragmented ping lacks the final bit.
  const Case cases[] = {
      {"reserved bit", bytes({0xC1, 0x00})},
      {"reserved opcode", bytes({0x83, 0x00})},
      {"reserved control opcode", bytes({0x8B, 0x00})},
      {"fragmented ping", bytes({0x09, 0x00})},
      {"long ping", bytes({0x89, 0x7E, 0x00, 0x7E}) + std::string(126, 'x')},
      {"continuation first", bytes({0x80, 0x00})},
      {"text inside fragments", bytes({0x01, 0x01, 'a', 0x81, 0x01, 'b'})},
      {"length with top bit", bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"masked by the server",
       bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrameDecoder d;
    d.feed(c.wire);
    // One call is enough even for the text inside fragments: the first frame completes no message,
    // so next() goes on to the second and fails there.
    auto m = d.next();
    EXPECT_FALSE(m);
  }
  // The limit is 10 bytes and the frame announces 11.
  WsFrameDecoder small(10);
  small.feed(bytes({0x81, 0x0B}) + std::string(11, 'x'));
  EXPECT_FALSE(small.next());
}

// Every prefix of a valid stream yields no error, and feeding the rest completes it.
TEST(WsFrameDecoder, TruncationSweep) {
  const std::string wire = bytes({0x01, 0x03, 'H', 'e', 'l', 0x89, 0x01, 'p', 0x80, 0x02, 'l', 'o',
                                  0x82, 0x7E, 0x00, 0x80}) +
                           std::string(128, 'b');
  // The stream is 144 bytes, so this tries 145 cuts, through headers, extended lengths and
  // payloads, including an empty first or second part. The ping, the text and the binary message
  // must add up to three across both halves.
  for (std::size_t n = 0; n <= wire.size(); ++n) {
    WsFrameDecoder d;
    d.feed(wire.substr(0, n));
    std::size_t count = 0;
    for (;;) {
      auto m = d.next();
      ASSERT_TRUE(m) << n;
      if (!*m) break;
      ++count;
    }
    d.feed(wire.substr(n));
    for (;;) {
      auto m = d.next();
      ASSERT_TRUE(m) << n;
      if (!*m) break;
      ++count;
    }
    EXPECT_EQ(count, 3u) << n;
  }
}

// The limit holds for a message's fragments together, not for each frame.
TEST(WsFrameDecoder, FragmentsCountTowardsTheLimit) {
  WsFrameDecoder d(100);
  // 0x3C is 60: each fragment is under the limit of 100, but together they make 120. The error
  // gives the limit in whole MiB, hence 0.
  d.feed(bytes({0x01, 0x3C}) + std::string(60, 'a') + bytes({0x00, 0x3C}) + std::string(60, 'b'));
  auto m = d.next();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "WebSocket protocol error: message too big (the limit is 0 MiB)");
}

// Empty fragments carry no payload but still count: a peer cannot pile up fragments without end.
TEST(WsFrameDecoder, EmptyFragmentsCountTowardsTheLimit) {
  WsFrameDecoder d(4096);
  d.feed(bytes({0x01, 0x00}));
  int fed = 0;
  Result<std::optional<WsFrameMessage>> m = std::optional<WsFrameMessage>();
  // The cap of 100000 fragments ends the test if the decoder never refuses. No frame here has the
  // final bit, so until the error each call must return an empty optional.
  while (m && fed < 100000) {
    d.feed(bytes({0x00, 0x00}));
    ++fed;
    m = d.next();
    ASSERT_TRUE(!m || !*m);
  }
  ASSERT_FALSE(m) << "no limit after " << fed << " empty fragments";
  EXPECT_EQ(m.error().text(), "WebSocket protocol error: message too big (the limit is 0 MiB)");
}

// A message as big as a large order list, sent as the server sends it (1 MiB fragments), comes
// out whole and in order, followed by the next message.
TEST(WsFrameDecoder, JoinsAMessageOfManyMegabytes) {
  constexpr std::size_t kFragment = std::size_t{1} << 20;
  constexpr int kFragments = 10;
  std::string wire;
  std::string expected;
  for (int i = 0; i < kFragments; ++i) {
    std::string part(kFragment, static_cast<char>('a' + i));
    // The first byte of each part is its index as a digit, so a lost or swapped fragment shows at
    // its boundary.
    part[0] = static_cast<char>('0' + i);
    const bool first = i == 0, last = i == kFragments - 1;
    // The first fragment gets the text opcode, the middle ones 0x00, and the last one only the
    // final bit, 0x80.
    wire += static_cast<char>((last ? 0x80 : 0x00) | (first ? 0x01 : 0x00));
    wire += bytes({0x7F, 0, 0, 0, 0, 0, 0x10, 0, 0});  // 1 MiB, 8-byte length
    wire += part;
    expected += part;
  }
  wire += bytes({0x81, 0x01, 'z'});
  WsFrameDecoder d;
  // The 64 KiB pieces do not line up with the frames, so payloads and later headers start in the
  // middle of a piece. substr shortens the last one.
  for (std::size_t off = 0; off < wire.size(); off += 64 * 1024)
    d.feed(wire.substr(off, 64 * 1024));
  auto m = d.next();
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->opcode, WsOpcode::Text);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 10 MiB.
  EXPECT_TRUE((*m)->payload == expected);
  auto next = d.next();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->payload, "z");
}

TEST(WsFrameDecoder, RandomBytesNeverCrash) {
  // A fixed seed gives the same inputs on every run, so a crash can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    WsFrameDecoder d(1 << 16);
    std::string wire(rng() % 64, '\0');
    for (char& c : wire) c = static_cast<char>(rng() % 256);
    d.feed(wire);
    // Input is at most 63 bytes and a frame takes at least two, so 64 calls are enough to drain
    // it. Errors are as acceptable as messages here.
    for (int i = 0; i < 64; ++i) {
      auto m = d.next();
      if (!m || !*m) break;
    }
  }
}

}  // namespace
}  // namespace larkdesk::net
