// The TWS frame and field codec: framing in both directions, reading rules, value formats.
#include "tws/wire.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace larkdesk::tws {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(TwsWire, HelloAnnouncesTheVersionRange) {
  // The length byte counts only the version text: "v100..176" is 9 characters. Equal bounds
  // collapse to a single number, so "v176" gives 4.
  EXPECT_EQ(encode_hello(100, 176), "API\0\0\0\0\x09v100..176"s);
  EXPECT_EQ(encode_hello(176, 176), "API\0\0\0\0\x04v176"s);
}

TEST(TwsWire, FrameIsLengthPrefixedNulTerminatedFields) {
  // Three one-character fields and their NULs make 6 payload bytes. NUL is spelled \000 before a
  // digit because an octal escape takes up to three digits, and the length is a separate literal
  // so that \x06 does not absorb the "8".
  EXPECT_EQ(encode_frame({"8", "1", "1"}), "\0\0\0\x06"s + "8\0001\0001\0"s);
  // An empty field still costs its NUL: 3 + 2 + 2 + 1 = 8.
  EXPECT_EQ(encode_frame({"71", "2", "7", ""}), "\0\0\0\x08"s + "71\0002\0007\0\0"s);
}

TEST(TwsWire, FrameBufferCutsFramesArrivingInAnyPieces) {
  std::string stream = encode_frame({"9", "1", "5"}) + encode_frame({"15", "1", "DU1,DU2"});
  // The stream is 10 + 17 = 27 bytes. Pieces below 4 split the length prefix itself, while 100
  // delivers both frames in one append, which is why the inner loop drains the buffer.
  for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 100u}) {
    SCOPED_TRACE(piece);
    FrameBuffer buf;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
      buf.append(std::string_view(stream).substr(i, piece));
      for (;;) {
        auto f = buf.next();
        ASSERT_TRUE(f) << f.error().text();
        // A successful result holding nothing means that more bytes are needed; an error is a
        // separate outcome, checked just before.
        if (!*f) break;
        // Stored as a std::string because the payload view is only relied on until the next
        // append.
        got.emplace_back(**f);
      }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "9\0001\0005\0"s);
    EXPECT_EQ(got[1], "15\0001\0DU1,DU2\0"s);
    EXPECT_EQ(buf.buffered(), 0u);
    EXPECT_EQ(buf.truncation(), "");
  }
}

TEST(TwsWire, FrameBufferPayloadsStayIntactUntilTheNextAppend) {
  // The reader decodes fields that are views into the buffer's payloads; taking the frames
  // after them must not move the bytes.
  std::string stream = encode_frame({"9", "1", "5"}) + encode_frame({"15", "1", "DU1,DU2"}) +
                       encode_frame({"3", "7"});
  FrameBuffer buf;
  buf.append(stream);
  std::vector<std::string_view> payloads;
  for (;;) {
    auto f = buf.next();
    ASSERT_TRUE(f) << f.error().text();
    if (!*f) break;
    payloads.push_back(**f);
  }
  // The sv literals keep their embedded NULs. A view built from a plain char pointer would end at
  // the first one, leaving just "9".
  EXPECT_EQ(payloads, (std::vector<std::string_view>{"9\0001\0005\0"sv, "15\0001\0DU1,DU2\0"sv,
                                                     "3\0007\0"sv}));
}

TEST(TwsWire, FrameBufferRefusesBadLengthsBeforeBufferingThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each case supplies only the four length bytes, so the refusal cannot depend on any payload
  // arriving. The first is one above the limit of 0xFFFFFF, and the second shows that the length
  // is read as unsigned.
  const Case cases[] = {
      {"over the limit", "\x01\0\0\0"s,
       "TWS sent a frame of 16777216 bytes, more than the limit of 16777215"},
      {"huge", "\xff\xff\xff\xff"s,
       "TWS sent a frame of 4294967295 bytes, more than the limit of 16777215"},
      {"zero", "\0\0\0\0"s, "TWS sent a frame of length 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer buf;
    buf.append(c.bytes);
    auto f = buf.next();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), c.error);
  }
  FrameBuffer at_limit;
  at_limit.append("\x00\xff\xff\xff"s);
  auto f = at_limit.next();
  ASSERT_TRUE(f);
  EXPECT_FALSE(*f);  // waits for the payload
}

TEST(TwsWire, TruncationSaysWhatWasMissing) {
  FrameBuffer buf;
  buf.append("\0\0"s);
  EXPECT_EQ(buf.truncation(), "connection closed in the middle of a frame length (2 of 4 bytes)");
  // This completes the length as 0x1a, or 26, and adds 4 payload bytes. The truncation text then
  // counts payload alone, without the prefix.
  buf.append("\0\x1a"s + "176\0"s);
  ASSERT_TRUE(buf.next());
  EXPECT_EQ(buf.truncation(), "connection closed in the middle of a frame (4 of 26 payload bytes)");
}

TEST(TwsWire, SplitFieldsNeedsTheFinalNul) {
  const std::string payload = "a\0\0b\0"s;
  auto ok = split_fields(payload);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (FieldViews{"a", "", "b"}));
  // The fields are views of the payload's own bytes, not copies.
  EXPECT_EQ((*ok)[2].data(), payload.data() + 3);
  // An empty payload is an error, not a message with zero fields.
  EXPECT_FALSE(split_fields(""));
  EXPECT_FALSE(split_fields("a\0b"s));
}

TEST(TwsWire, SplitFindsEveryNulWhateverTheBytesAroundIt) {
  // The split reads several bytes at once: fields of every length up to past a word, NULs at
  // every offset, and bytes next to them that a sloppy zero-byte test mistakes for NUL.
  for (char fill : {'a', '\x01', '\x7f', '\x80', '\xff'}) {
    for (std::size_t first = 0; first <= 17; ++first) {
      // Without the cast to unsigned char, a byte such as 0xff would print as -1 where char is
      // signed.
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(fill))
                                      << ", first field of " << first);
      // Growing the first field shifts all the later NULs. With a length of 7, NULs fall at
      // offsets 7 and 8, on both sides of an 8-byte boundary. A fill of 0x01 matters because the
      // usual subtract-and-mask test can flag it when borrow comes from a neighbouring zero.
      std::vector<std::string> want = {std::string(first, fill), "", std::string(1, fill),
                                       std::string(9, fill), std::string(first % 3, fill)};
      std::string payload;
      for (const std::string& f : want) payload += f + '\0';
      auto got = split_fields(payload);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, FieldViews(want.begin(), want.end()));
    }
  }
}

TEST(TwsWire, SplitIntoReusedFieldsHoldsOnlyTheNewMessage) {
  // One FieldViews serves a stream of messages of different lengths: nothing of an earlier one
  // stays.
  FieldViews fields;
  struct Case {
    std::string payload;
    FieldViews want;
  };
  // The field counts go 3, 2, 5, so the reused container has to shrink and then grow.
  const Case cases[] = {
      {"5\0a long field that needs the heap\0x\0"s, {"5", "a long field that needs the heap", "x"}},
      {"3\0\0"s, {"3", ""}},
      {"9\0one\0two\0three\0\0"s, {"9", "one", "two", "three", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.front());
    ASSERT_TRUE(split_fields_into(c.payload, fields));
    EXPECT_EQ(fields, c.want);
  }
  // Five fields remain from the last case, so finding the container empty afterwards proves that a
  // failed split clears it.
  auto bad = split_fields_into("a\0b"s, fields);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "TWS sent a message whose last field is not NUL-terminated");
  EXPECT_TRUE(fields.empty());
  EXPECT_EQ(split_fields_into("", fields).error().text(), "TWS sent an empty message");
}

TEST(TwsWire, ReaderAppliesTheReadingRules) {
  FieldViews f = {"",
                  "-7",
                  "2147483647",
                  "",
                  "9223372036854775807",
                  "1.7976931348623157E308",
                  "1.7976931348623157e+308",
                  "1.0E-4",
                  "",
                  "2147483647",
                  "0.5",
                  "Infinity",
                  "3",
                  "",
                  "x"};
  // Reads consume fields in order, so the labels a to o match indexes 0 to 14.
  FieldReader r(f, "test");
  EXPECT_EQ(r.read_int("a"), 0);
  EXPECT_EQ(r.read_int("b"), -7);
  // The largest int means unset here, as does an empty field, whereas plain read_int turns an
  // empty field into 0.
  EXPECT_EQ(r.read_int_unset("c"), std::nullopt);
  EXPECT_EQ(r.read_int_unset("d"), std::nullopt);
  // read_long has no unset marker: the largest 64-bit value comes back as an ordinary number.
  EXPECT_EQ(r.read_long("e"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r.read_double_unset("f"), std::nullopt);
  EXPECT_EQ(r.read_double_unset("g"), std::nullopt);
  EXPECT_DOUBLE_EQ(r.read_double("h"), 1.0e-4);
  EXPECT_EQ(r.read_decimal("i"), std::nullopt);
  // For a decimal, the text 2147483647 also means unset.
  EXPECT_EQ(r.read_decimal("j"), std::nullopt);
  EXPECT_EQ(r.read_decimal("k"), 0.5);
  EXPECT_EQ(r.read_double("l"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(r.read_bool("m"));
  EXPECT_FALSE(r.read_bool("n"));
  EXPECT_EQ(r.read_string("o"), "x");
  EXPECT_TRUE(r.ok());
  // Field numbers in errors count from zero, so this sixteenth read is reported as field 15.
  r.read_string("p");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->text(), "bad test message from TWS: it ends before field 15 (p)");
}

TEST(TwsWire, ReaderNamesTheFieldThatIsNotANumber) {
  struct Case {
    std::string text;
  };
  // The whole text must be a plain integer that fits: a leading plus or space, an exponent, a
  // fraction and an out-of-range value all get the same error.
  for (std::string text : {"abc", "12x", "+5", " 5", "1e3", "99999999999", "5.5"}) {
    SCOPED_TRACE(text);
    FieldViews f = {"ok", text};
    FieldReader r(f, "orderStatus");
    r.read_string("status");
    // A failed read returns 0, which looks like a real value, so callers must check ok().
    EXPECT_EQ(r.read_int("orderId"), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error()->text(),
        "bad orderStatus message from TWS: field 1 (orderId) is not a number: \"" + text + "\"");
    // Later reads keep the first error.
    r.read_string("more");
    // The third read runs past the two fields, an error in its own right, yet the earlier one is
    // kept.
    EXPECT_NE(r.error()->text().find("field 1 (orderId)"), std::string::npos);
  }
  FieldViews f = {"1.5.5"};
  FieldReader r(f, "m");
  r.read_double("price");
  EXPECT_FALSE(r.ok());
}

TEST(TwsWire, PeerTextInErrorsIsBoundedAndPrintable) {
  // The inner quote is escaped as \x22, so peer text cannot appear to close the quotation.
  EXPECT_EQ(quote_peer_text("a\x01\"b"), "\"a\\x01\\x22b\"");
  std::string long_text(1000, 'z');
  // The cut comes after 40 characters, and the dots sit outside the closing quote to show that
  // text was dropped.
  EXPECT_EQ(quote_peer_text(long_text), "\"" + std::string(40, 'z') + "\"...");
}

TEST(TwsWire, UnescapesUnicodeEscapes) {
  EXPECT_EQ(unescape_text("Caf\\u00e9 \\u20ac"), "Caf\xC3\xA9 \xE2\x82\xAC");
  // A surrogate pair joins into one code point, U+1F600, written as four UTF-8 bytes rather than
  // two three-byte sequences.
  EXPECT_EQ(unescape_text("\\ud83d\\ude00"), "\xF0\x9F\x98\x80");
  // Malformed escapes pass through unchanged: too few digits, non-hex digits and a lone final
  // backslash.
  EXPECT_EQ(unescape_text("\\u12 \\uZZZZ \\"), "\\u12 \\uZZZZ \\");
}

TEST(TwsWire, DecimalsArePlainWithoutExponentOrTrailingZeros) {
  struct Case {
    double v;
    const char* text;
  };
  // Negative zero loses its sign, and 1e-7 and 1e21 are written out in full where default
  // formatting would use an exponent.
  const Case cases[] = {
      {100, "100"}, {0.5, "0.5"}, {150.25, "150.25"},  {-40.25, "-40.25"},
      {0, "0"},     {-0.0, "0"},  {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_decimal(c.v), c.text);
  }
}

TEST(TwsWire, WriterRefusesTextTwsWouldRejectAndNonFiniteNumbers) {
  {
    FieldWriter w("placeOrder");
    // Adding continues after the refused symbol, and the first error must survive the valid "x".
    // The accented letter is two UTF-8 bytes, hence two escapes in the message.
    w.add("AAPL", "symbol").add("Caf\xC3\xA9", "symbol").add("x");
    ASSERT_TRUE(w.error());
    EXPECT_EQ(w.error()->text(),
              "cannot send placeOrder: the symbol \"Caf\\xC3\\xA9\" is not printable ASCII");
    EXPECT_FALSE(w.take());
  }
  {
    FieldWriter w("placeOrder");
    // The explicit length keeps the embedded NUL, which on the wire would end the field early and
    // turn one field into two.
    w.add(std::string("A\0B", 3), "symbol");
    EXPECT_TRUE(w.error());
  }
  {
    FieldWriter w("placeOrder");
    // NaN is refused, not treated as an unset value.
    w.add_double_unset(std::numeric_limits<double>::quiet_NaN(), "limit price");
    ASSERT_TRUE(w.error());
    EXPECT_EQ(w.error()->text(), "cannot send placeOrder: the limit price is not a finite number");
  }
}

}  // namespace
}  // namespace larkdesk::tws
