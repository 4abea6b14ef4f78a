#include "json/json_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "quoted_text.hpp"
#include "types.hpp"

// Records are written with designated initializers that leave absent fields out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace larkdesk {

// A small record of the kind the push-channel decoders define, to exercise the framework alone.
struct Probe {
  std::optional<std::string> name;
  std::optional<std::int64_t> count;
  std::optional<double> price;
  friend bool operator==(const Probe&, const Probe&) = default;
};

template <>
Result<Probe> json::from_json<Probe>(json::Element e) {
  static const std::vector<json::Field<Probe>> kFields = {
      json::field("name", &Probe::name, json::read_text),
      json::field("count", &Probe::count, json::read_integer),
      json::field("price", &Probe::price, json::read_nan_as_none),
  };
  return json::decode_record(e, "Probe", kFields);
}

namespace {

TEST(JsonParse, AcceptsOneValueOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"object with trailing white space", "{\"a\":1} \n\t", true},
      {"scalar", "12", true},
      {"empty", "", false},
      {"white space only", "  \n", false},
      {"two values", "{} {}", false},
      {"trailing garbage", "{}x", false},
      {"unterminated", "{\"a\":", false},
      {"invalid UTF-8 in a string", "\"\xff\xfe\"", false},
      {"bare control character", std::string("\"a\x01\""), false},
      {"comment", "{} // no", false},
      {"NaN literal", "NaN", false},
      {"number beyond double", "1e400", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = json::parse(c.text);
    EXPECT_EQ(bool(doc), c.ok);
    if (!doc) {
      EXPECT_EQ(doc.error().kind(), ErrorKind::Json);
      EXPECT_FALSE(doc.error().text().empty());
    }
  }
}

// Every JSON number may be read as a double: integers beyond 64 bits, which the parser holds
// in no integer type, become doubles instead of failing the whole text; nothing else changes.
TEST(JsonParse, IntegersBeyond64BitsReadAsDoubles) {
  using simdjson::dom::element_type;
  struct Case {
    const char* name;
    std::string text;
    element_type type;
    double value;
  };
  const Case scalars[] = {
      {"largest unsigned", "18446744073709551615", element_type::UINT64, 18446744073709551615.0},
      {"just beyond", "18446744073709551616", element_type::DOUBLE, 18446744073709551616.0},
      {"smallest signed", "-9223372036854775808", element_type::INT64, -9223372036854775808.0},
      {"just below", "-9223372036854775809", element_type::DOUBLE, -9223372036854775809.0},
      {"30 digits", "123456789012345678901234567890", element_type::DOUBLE, 1.2345678901234568e29},
  };
  const std::string mixed =
      R"([1,100000000000000000000,"100000000000000000000",2.5e3,{"k":-123456789012345678901}])";
  json::ReusedParser reused;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "json::parse" : "ReusedParser");
    std::optional<json::Document> kept;  // holds what json::parse returned last
    auto parse = [&](const std::string& text) -> Result<json::Element> {
      if (round == 1) return reused.parse(text);
      auto doc = json::parse(text);
      if (!doc) return fail(doc.error());
      kept = std::move(*doc);
      return kept->root();
    };
    for (const Case& c : scalars) {
      SCOPED_TRACE(c.name);
      auto e = parse(c.text);
      ASSERT_TRUE(e) << e.error().text();
      EXPECT_EQ(e->type(), c.type);
      EXPECT_EQ(double(*e), c.value);
    }
    auto list = parse(mixed);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(int64_t(list->at(0)), 1);
    EXPECT_EQ(double(list->at(1)), 1e20);
    EXPECT_EQ(std::string_view(list->at(2)), "100000000000000000000");  // strings are untouched
    EXPECT_EQ(double(list->at(3)), 2500.0);
    EXPECT_EQ(double(list->at(4)["k"]), -123456789012345678901.0);
    // What fails still fails, with the parser's own message.
    for (const std::string& bad : {std::string(400, '9'), std::string("[012345678901234567890123]"),
                                   std::string("[100000000000000000000")}) {
      auto e = parse(bad);
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().kind(), ErrorKind::Json);
    }
  }
  // An integer field takes such a number for no integer.
  auto doc = json::parse(R"({"count":18446744073709551616})");
  ASSERT_TRUE(doc);
  EXPECT_FALSE(json::from_json<Probe>(doc->root()));
}

TEST(JsonParse, DocumentOutlivesMoves) {
  auto doc = json::parse(R"({"name":"moved","count":3})");
  ASSERT_TRUE(doc);
  json::Document moved = std::move(*doc);
  auto r = json::from_json<Probe>(moved.root());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "moved");
}

TEST(JsonReaders, StringOrNumberAcceptsEveryValue) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"null", std::nullopt},
      {R"("A-1")", "A-1"},
      {R"("")", ""},
      {"12345", "12345"},
      {"-12345", "-12345"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"150.0", "150.0"},
      {"1e21", "1e+21"},
      {"0.1", "0.1"},
      {"true", "true"},
      {"false", "false"},
      {R"([1, "a" , null])", R"([1,"a",null])"},
      {R"({"k" : {"n":[]}})", R"({"k":{"n":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc);
    std::optional<std::string> out = "stale";
    ASSERT_TRUE(json::read_string_or_number(doc->root(), out));
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonReaders, NanAsNoneKeepsOnlyNumbers) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"150", 150.0},  {"-0.25", -0.25}, {"18446744073709551615", 18446744073709551615.0},
      {"\"NaN\"", {}}, {"\"12.5\"", {}}, {"null", {}},
      {"true", {}},    {"[1]", {}},      {"{\"a\":1}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc);
    std::optional<double> out = 99.0;
    ASSERT_TRUE(json::read_nan_as_none(doc->root(), out));
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonReaders, IntegersStayInRange) {
  struct Case {
    const char* text;
    bool ok64;
    bool ok32;
  };
  const Case cases[] = {
      {"0", true, true},
      {"2147483647", true, true},
      {"-2147483648", true, true},
      {"2147483648", true, false},
      {"-2147483649", true, false},
      {"9223372036854775807", true, false},
      {"-9223372036854775808", true, false},
      {"9223372036854775808", false, false},
      {"1.0", false, false},
      {"1e3", false, false},
      {"\"1\"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc);
    std::optional<std::int64_t> i64;
    std::optional<std::int32_t> i32;
    EXPECT_EQ(bool(json::read_integer(doc->root(), i64)), c.ok64);
    EXPECT_EQ(bool(json::read_int32(doc->root(), i32)), c.ok32);
  }
}

TEST(JsonRecord, ObjectAndArrayForms) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<Probe> want;  // absent: must fail
  };
  const Case cases[] = {
      {"object", R"({"count":2,"name":"a","price":"NaN","extra":[1]})",
       Probe{.name = "a", .count = 2}},
      {"full array", R"(["a",2,1.5])", Probe{.name = "a", .count = 2, .price = 1.5}},
      {"short array", R"(["a"])", Probe{.name = "a"}},
      {"array with nulls", R"([null,null,null])", Probe{}},
      {"surplus element", R"(["a",2,1.5,null])", std::nullopt},
      {"wrong type in array", R"([1])", std::nullopt},
      {"duplicate", R"({"count":1,"count":1})", std::nullopt},
      {"number root", "3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::from_text<Probe>(c.text);
    ASSERT_EQ(bool(r), c.want.has_value()) << (r ? "" : r.error().to_string());
    if (r) {
      EXPECT_EQ(*r, *c.want);
    }
  }
}

TEST(JsonRecord, DuplicateMessageNamesTheKey) {
  auto r = json::from_text<Probe>(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("duplicate field"), std::string::npos);
  EXPECT_NE(r.error().text().find("name"), std::string::npos);
  EXPECT_EQ(r.error().to_string().rfind("JSON error: ", 0), 0u);
}

TEST(JsonRecord, KeysInAnyOrderAndDuplicatesAmongManyUnknownKeys) {
  // `n` unknown keys "u0".."u{n-1}", then `tail` (text to end the object with).
  auto with_unknown = [](int n, const std::string& tail) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += "\"u" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + tail + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<Probe> want;  // absent: must fail with "duplicate field `{dup}`"
    const char* dup = "";
  };
  const Probe full{.name = "a", .count = 2, .price = 1.5};
  const Case cases[] = {
      {"declaration order", R"({"name":"a","count":2,"price":1.5})", full},
      {"reversed", R"({"price":1.5,"count":2,"name":"a"})", full},
      {"rotated", R"({"count":2,"price":1.5,"name":"a"})", full},
      {"known key twice out of order", R"({"count":2,"price":1.5,"count":3})", std::nullopt,
       "count"},
      {"40 unknown keys", with_unknown(40, R"("name":"a","count":2,"price":1.5)"), full},
      {"unknown key twice among the first", with_unknown(5, R"("u3":0)"), std::nullopt, "u3"},
      {"unknown key twice past the first 16", with_unknown(30, R"("u20":0)"), std::nullopt, "u20"},
      {"early unknown key again after many", with_unknown(30, R"("u1":0)"), std::nullopt, "u1"},
      {"known key twice after many unknown", with_unknown(30, R"("name":"a","name":"b")"),
       std::nullopt, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::from_text<Probe>(c.text);
    ASSERT_EQ(bool(r), c.want.has_value()) << (r ? "" : r.error().to_string());
    if (r) {
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_EQ(r.error().text(), "duplicate field `" + std::string(c.dup) + "`");
    }
  }
}

TEST(JsonReusedParser, ParsesEachTextAfterTheOthersWithTheSameRules) {
  json::ReusedParser parser;
  const std::string big = "[" + std::string(3000, '7') + "," + std::string(100000, ' ') + "1]";
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto a = parser.parse(R"({"name":"a"})");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string_view(a->at_key("name")), "a");
    // A larger text grows the buffers; the depth limit holds for the grown parser too.
    EXPECT_FALSE(parser.parse(big));  // a number beyond a double's range
    auto b = parser.parse("[" + std::string(100000, ' ') + "1]");
    ASSERT_TRUE(b);
    EXPECT_EQ(int64_t(b->at(0)), 1);
    EXPECT_TRUE(parser.parse(nested(json::kMaxDepth)));
    auto deep = parser.parse(nested(json::kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), json::parse(nested(json::kMaxDepth + 1)).error().text());
    EXPECT_EQ(parser.parse("").error().text(), json::parse("").error().text());
    EXPECT_FALSE(parser.parse("[1] x"));
    parser.release(1024);  // frees the grown buffers; the next round starts from nothing
  }
}

// A text parsed in place is the text given, not the bytes that follow it in its buffer.
TEST(JsonReusedParser, ParsesInPlaceOnlyTheTextGiven) {
  struct Case {
    const char* text;
    const char* after;  // the rest of the buffer
    bool ok;
  };
  const Case cases[] = {
      {"[1,2]", "", true},
      {"[1,2", "]", false},
      {R"({"a":"b)", R"(c"})", false},
      {R"({"a":tr)", "ue}", false},
      {"[12", "34]", false},
      {"12", "34", true},
      {R"({"a":1})", R"(,"b":2})", true},
  };
  json::ReusedParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    std::string buffer = text + c.after + std::string(json::kParsePadding, ' ');
    const std::size_t past_end = buffer.size() - text.size();
    auto in_place = parser.parse(std::string_view(buffer).substr(0, text.size()), past_end);
    ASSERT_EQ(bool(in_place), c.ok);
    const std::string got = in_place ? json::to_text(*in_place) : in_place.error().text();
    auto copied = json::parse(text);
    EXPECT_EQ(got, copied ? json::to_text(copied->root()) : copied.error().text());
    // The element refers to nothing in the buffer.
    std::fill(buffer.begin(), buffer.end(), 'x');
    if (in_place) {
      EXPECT_EQ(json::to_text(*in_place), got);
    }
  }
}

TEST(JsonDepth, DeepNestingFailsCleanlyAtEveryParse) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth)));
  for (std::size_t depth : {json::kMaxDepth + 1, std::size_t{30000}, std::size_t{1000000}}) {
    SCOPED_TRACE(depth);
    auto r = json::parse(nested(depth));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_FALSE(json::nesting_within(nested(depth)));
  }
  EXPECT_TRUE(json::nesting_within(nested(json::kMaxDepth)));
  // Brackets inside strings, escaped quotes included, do not nest.
  EXPECT_TRUE(json::nesting_within("[\"" + std::string(100, '[') + "\\\"\"]", 1));
  EXPECT_FALSE(json::nesting_within("[{\"a\\\\\":[1]}]", 2));
}

TEST(QuotedExcerpt, KeepsTheStartAndCountsTheRest) {
  EXPECT_EQ(quoted_excerpt("short", 10), "short");
  EXPECT_EQ(quoted_excerpt(std::string(10, 'a'), 10), std::string(10, 'a'));
  // (Built with append: GCC 12 at -O2 warns falsely on string(n, c) + literal.)
  std::string cut(10, 'a');
  cut.append("... [5 more bytes]");
  EXPECT_EQ(quoted_excerpt(std::string(15, 'a'), 10), cut);
  // Never half a UTF-8 sequence: "\u00e9" is two bytes, the cut falls inside it.
  EXPECT_EQ(quoted_excerpt("abcdefghi\u00e9xyz", 10), "abcdefghi... [5 more bytes]");
  // A huge string value quoted in a decoding error stays short.
  auto r = json::from_text<Probe>("{\"count\":\"" + std::string(1 << 20, 'z') + "\"}");
  ASSERT_FALSE(r);
  EXPECT_LT(r.error().text().size(), kQuotedTextLimit + 200);
  EXPECT_NE(r.error().text().find(" more bytes]"), std::string::npos);
}

}  // namespace
}  // namespace larkdesk
