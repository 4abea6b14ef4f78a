/*
 * Checks the symbol lookup and its two helpers, upper_case and borrow_status. For a symbol,
 * run_lookup searches with the upper-cased text, prints a block from the first suggestion, then
 * asks for the instrument and adds its fields. A failure is reported on err and the next symbol
 * still gets its turn, with the exit status showing at the end whether a query failed. FakeHandle
 * answers from maps filled by the test and records the order of calls.
 */
#include "lookup.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/fake_broker.hpp"

namespace larkdesk::cli {
namespace {

using testing::FakeHandle;

// The result can be longer than the input, since one letter may become two, so the conversion
// cannot work in place byte by byte. An invalid byte passes through, and the letters after it are
// still converted.
TEST(UpperCase, AsciiExactAndUnicodeLetters) {
  struct Case {
    // Some literals below are split because a hex escape takes in as many hex digits as follow it:
    // without the split, the e after 9f would become part of the escape.
    const char* in;
    const char* out;
  } cases[] = {
      {"aapl", "AAPL"},
      {"Brk.b", "BRK.B"},
      {"abc-xyz_09 ~!", "ABC-XYZ_09 ~!"},
      {"", ""},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},  // été -> ÉTÉ
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},               // straße
      {"\xef\xac\x81x", "FIX"},  // ﬁx: a ligature becomes two letters
      {"\xc5\x89"
       "a",
       "\xca\xbcNA"},                                            // ŉa -> ʼNA
      {"\xd0\xbc\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\x98\xd0\xa0"},  // мир -> МИР
      {"a\xff"
       "b",
       "A\xff"
       "B"},  // invalid byte kept
      {"\xe2\x82\xac"
       "x",
       "\xe2\x82\xac"
       "X"},  // € has no case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(upper_case(c.in), c.out);
  }
}

Instrument with_fields(std::map<std::string, std::string> fields) {
  Instrument i;
  i.additionalFields = std::move(fields);
  return i;
}

// Three spellings of the key are tried in the order EASY_TO_BORROW, easyToBorrow, easy_to_borrow,
// and the first one present decides even if a later one disagrees. Values are matched exactly, so
// TRUE is not true and is shown as it came, marked (raw). An empty value is also raw and differs
// from a missing key, which gives "--".
TEST(BorrowStatus, KeysValuesAndPrecedence) {
  struct Case {
    const char* name;
    Instrument instrument;
    const char* status;
  } cases[] = {
      {"no fields", Instrument{}, "--"},
      {"no key", with_fields({{"OTHER", "true"}}), "--"},
      {"true", with_fields({{"EASY_TO_BORROW", "true"}}), "ETB (Easy to Borrow)"},
      {"1", with_fields({{"easyToBorrow", "1"}}), "ETB (Easy to Borrow)"},
      {"Y", with_fields({{"easy_to_borrow", "Y"}}), "ETB (Easy to Borrow)"},
      {"false", with_fields({{"EASY_TO_BORROW", "false"}}), "HTB (Hard to Borrow)"},
      {"0", with_fields({{"easyToBorrow", "0"}}), "HTB (Hard to Borrow)"},
      {"N", with_fields({{"easy_to_borrow", "N"}}), "HTB (Hard to Borrow)"},
      {"case-sensitive", with_fields({{"EASY_TO_BORROW", "TRUE"}}), "TRUE (raw)"},
      {"empty value", with_fields({{"EASY_TO_BORROW", ""}}), " (raw)"},
      {"first key wins", with_fields({{"EASY_TO_BORROW", "0"}, {"easyToBorrow", "true"}}),
       "HTB (Hard to Borrow)"},
      {"second before third", with_fields({{"easy_to_borrow", "N"}, {"easyToBorrow", "Y"}}),
       "ETB (Easy to Borrow)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(borrow_status(c.instrument), c.status);
  }
}

SymbolSuggest suggest(std::optional<std::string> symbol, std::optional<std::string> description,
                      std::optional<std::string> type, std::optional<std::string> exchange) {
  SymbolSuggest s;
  s.symbol = std::move(symbol);
  s.description = std::move(description);
  s.type = std::move(type);
  s.exchange = std::move(exchange);
  return s;
}

TEST(Lookup, TwoSymbolsFullBlocks) {
  FakeHandle h;
  // Two suggestions come back for MSFT; the block uses the first, and MSFU does not appear.
  h.search_results.emplace(
      "MSFT", std::vector<SymbolSuggest>{suggest("MSFT", "Microsoft Corp", "STOCK", "NASDAQ"),
                                         suggest("MSFU", "other", "ETF", "NYSE")});
  // A suggestion with no fields set still counts as a result: the heading falls back to the query,
  // and the lines for description, type and exchange are left out.
  h.search_results.emplace("AAPL", std::vector<SymbolSuggest>{suggest(std::nullopt, std::nullopt,
                                                                      std::nullopt, std::nullopt)});
  Instrument msft = with_fields({{"EASY_TO_BORROW", "true"}});
  msft.quantityIncrement = 1.0;
  msft.priceIncrement = 0.01;
  msft.multiplier = 1.0;
  msft.open = true;
  h.instruments.emplace("MSFT", msft);
  // Fields left unset print no line, whereas open set to false prints No. The borrow line appears
  // in either case, as "--" when nothing is known.
  Instrument aapl;
  aapl.open = false;
  aapl.priceIncrement = 0.0001;
  h.instruments.emplace("AAPL", aapl);

  std::ostringstream out, err;
  EXPECT_EQ(run_lookup(h, {"msft", "aapl"}, out, err), 0);
  EXPECT_EQ(out.str(),
            "=== MSFT ===\n"
            "Description: Microsoft Corp\n"
            "Type:        STOCK\n"
            "Exchange:    NASDAQ\n"
            "Borrow:      ETB (Easy to Borrow)\n"
            "Qty Incr:    1\n"
            "Price Incr:  0.01\n"
            "Multiplier:  1\n"
            "Market Open: Yes\n"
            "\n"
            "=== AAPL ===\n"
            "Borrow:      --\n"
            "Price Incr:  0.0001\n"
            "Market Open: No\n");
  EXPECT_EQ(err.str(), "");
  // The queries run strictly one symbol at a time, search before instrument, in the order given by
  // the user.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"search MSFT", "instrument MSFT", "search AAPL",
                                               "instrument AAPL"}));
}

// The heading shows the suggested BRK.B, while the instrument query uses BRK, the text the user
// typed in upper case.
TEST(Lookup, InstrumentIsAskedByQueryNotBySuggestion) {
  FakeHandle h;
  h.search_results.emplace("BRK", std::vector<SymbolSuggest>{
                                      suggest("BRK.B", std::nullopt, std::nullopt, std::nullopt)});
  h.instruments.emplace("BRK", Instrument{});
  std::ostringstream out, err;
  EXPECT_EQ(run_lookup(h, {"brk"}, out, err), 0);
  EXPECT_EQ(out.str(), "=== BRK.B ===\nBorrow:      --\n");
  EXPECT_EQ(h.calls.back(), "instrument BRK");
}

TEST(Lookup, FailuresAreReportedAndSkipped) {
  FakeHandle h;
  h.search_results.emplace("BAD", fail(Error::http("HTTP 500 from x: boom")));
  h.search_results.emplace(
      "NOINFO", std::vector<SymbolSuggest>{suggest("NOINFO", "d", std::nullopt, std::nullopt)});
  // "NONE" has no results; "NOINFO" has no instrument.
  std::ostringstream out, err;
  EXPECT_EQ(run_lookup(h, {"bad", "none", "noinfo"}, out, err), 1);
  // The blank line is written between symbols whether or not they printed a block. BAD and NONE
  // print none, so two separators come before NOINFO, whose block keeps the description found
  // before its instrument query failed.
  EXPECT_EQ(out.str(), "\n\n=== NOINFO ===\nDescription: d\n");
  EXPECT_EQ(err.str(),
            "Symbol search failed for 'BAD': HTTP error: HTTP 500 from x: boom\n"
            "No results for 'NONE'\n"
            "Instrument info failed for 'NOINFO': HTTP error: no such instrument\n");
}

// A failed search or instrument query fails the command; every symbol that worked is still
// printed, and a search without results is an answer, not a failure.
TEST(Lookup, ExitStatusSaysWhetherEveryQueryWorked) {
  struct Case {
    const char* name;
    std::vector<std::string> symbols;
    int status;
    const char* out;
  } cases[] = {
      {"all found", {"ok"}, 0, "=== OK ===\nBorrow:      --\n"},
      {"no results", {"none", "ok"}, 0, "\n=== OK ===\nBorrow:      --\n"},
      {"search fails first", {"bad", "ok"}, 1, "\n=== OK ===\nBorrow:      --\n"},
      {"search fails last", {"ok", "bad"}, 1, "=== OK ===\nBorrow:      --\n\n"},
      {"instrument fails", {"noinfo", "ok"}, 1, "=== NOINFO ===\n\n=== OK ===\nBorrow:      --\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handle for each row keeps results and recorded calls from carrying over.
    FakeHandle h;
    h.search_results.emplace("BAD", fail(Error::http("HTTP 504 from x: timeout")));
    // Both symbols can be found, but only OK gets an instrument, so NOINFO fails at the second
    // query. NONE is not entered at all and comes back as an empty result.
    for (const char* found : {"OK", "NOINFO"})
      h.search_results.emplace(found, std::vector<SymbolSuggest>{suggest(
                                          found, std::nullopt, std::nullopt, std::nullopt)});
    h.instruments.emplace("OK", Instrument{});
    std::ostringstream out, err;
    EXPECT_EQ(run_lookup(h, c.symbols, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
  }
}

TEST(Lookup, ControlCharactersInBrokerTextAreShownAsQuestionMarks) {
  FakeHandle h;
  h.search_results.emplace(
      "X", std::vector<SymbolSuggest>{suggest("X\x1b[2J", "Line\r\nForged: row", "ST\x7f",
                                              "\xc2\x9b"
                                              "1mNYSE caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac")});
  h.instruments.emplace("X", with_fields({{"EASY_TO_BORROW", "maybe\x1b]0;t\x07"}}));
  h.search_results.emplace("Y", std::vector<SymbolSuggest>{});
  h.search_results.emplace("Z", fail(Error::http("HTTP 500 from u: <html>\r\n\x1b[2J")));
  std::ostringstream out, err;
  EXPECT_EQ(run_lookup(h, {"x", "y", "z"}, out, err), 1);
  // The two newlines at the end are the separators before Y and Z, which print no block.
  EXPECT_EQ(out.str(),
            "=== X?[2J ===\n"
            "Description: Line??Forged: row\n"
            "Type:        ST?\n"
            "Exchange:    ?1mNYSE caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\n"
            "Borrow:      maybe?]0;t? (raw)\n"
            "\n"
            "\n");
  EXPECT_EQ(err.str(),
            "No results for 'Y'\n"
            "Symbol search failed for 'Z': HTTP error: HTTP 500 from u: <html>???[2J\n");
}

}  // namespace
}  // namespace larkdesk::cli
