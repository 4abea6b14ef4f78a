/*
 * Checks the short locate commands: the reports built from AppState, accepting and declining, and
 * the request that waits for a quote. A request passes its input checks, announces itself, starts
 * the stream, discards updates already queued, asks the broker and then waits for the first update
 * for its symbol, a deadline or a disconnect. FakeSession stands in for the broker: its script
 * holds the events and failures to play, and its handle holds the results to return and records
 * the calls. Results go to out, progress and errors to err.
 */
#include "locate.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/fake_broker.hpp"

namespace larkdesk::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeSession;

// The quote is left out by default, as for a request that is pending or expired.
ShortLocateRequest request(std::string id, std::string symbol, std::int64_t qty,
                           ShortLocateStatus status, std::optional<ShortLocateQuote> quote = {}) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.quantity = qty;
  r.status = status;
  r.quote = std::move(quote);
  return r;
}

ShortLocateQuote quote(std::int64_t avail, double rate, double total, std::string expires) {
  return ShortLocateQuote{std::move(expires), avail, rate, total};
}

TEST(LocateDestinations, ListOrEmptyLine) {
  AppState s;
  EXPECT_EQ(destinations_report(s), "No short locate destinations available.\n");
  s.short_locate_destinations = {"LOCATE1", "LOCATE2"};
  EXPECT_EQ(destinations_report(s), "=== Short Locate Destinations ===\n  LOCATE1\n  LOCATE2\n");
}

// The id is cut to 12 characters, but symbol and quantity are just padded to 8. LONGSYMBOL1 has 11
// characters, so it pushes the rest of its row three places to the right instead of being
// shortened.
TEST(LocateList, TableWithAndWithoutQuotes) {
  AppState s;
  EXPECT_EQ(locate_list_report(s), "No short locate requests.\n");
  // 1.005 has no exact binary form and the nearest double lies slightly below it, so two decimals
  // give 1.00, not 1.01.
  s.short_locate_requests = {
      request("abcdefghijklmnop", "AAPL", 100, ShortLocateStatus::Quoted,
              quote(80, 0.0125, 1.005, "2024-01-02T16:00:00Z")),
      request("r2", "LONGSYMBOL1", 5, ShortLocateStatus::Pending),
      request("r3", "X", 1000000000, ShortLocateStatus::Expired),
  };
  EXPECT_EQ(
      locate_list_report(s),
      "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n" +
          std::string(76, '-') +
          "\n"
          "abcdefghijkl AAPL          100     Quoted           80       0.0125       1.00\n"
          "r2           LONGSYMBOL1        5    Pending           --           --         --\n"
          "r3           X        1000000000    Expired           --           --         --\n");
}

TEST(LocateResult, QuoteLinesOnlyWithQuote) {
  // 5.125 is exact in binary and so a true tie between 5.12 and 5.13; the even last digit wins.
  // The id is printed in full here, because the accept and decline commands need it.
  EXPECT_EQ(locate_result(request("id-1234567890123", "AAPL", 100, ShortLocateStatus::Quoted,
                                  quote(100, 0.05, 5.125, "2024-01-02T16:00:00Z"))),
            "=== Short Locate Result ===\n"
            "ID:          id-1234567890123\n"
            "Symbol:      AAPL\n"
            "Requested:   100 shares\n"
            "Status:      Quoted\n"
            "Available:   100 shares\n"
            "Rate/Share:  $0.0500\n"
            "Total Cost:  $5.12\n"
            "Expires:     2024-01-02T16:00:00Z\n"
            "\n"
            "To accept:  larkdesk-cli locate accept id-1234567890123\n"
            "To decline: larkdesk-cli locate decline id-1234567890123\n");
  // Without a quote there is no price to show and nothing to accept, so both the price lines and
  // the two hints are left out.
  EXPECT_EQ(locate_result(request("r1", "AAPL", 7, ShortLocateStatus::Pending)),
            "=== Short Locate Result ===\n"
            "ID:          r1\n"
            "Symbol:      AAPL\n"
            "Requested:   7 shares\n"
            "Status:      Pending\n");
}

// The broker's texts show their control characters as '?'; the 12-character cut of the id counts
// characters, so a multi-byte one is never split.
TEST(LocateReports, ControlCharactersInBrokerTextAreShownAsQuestionMarks) {
  AppState s;
  // Carriage return and newline each become a '?', so a name cannot start a line of its own in the
  // report. The bytes c2 9b form a single control character and give a single '?'. The literal is
  // split there because the hex escape would otherwise take in the 2 that follows.
  s.short_locate_destinations = {"DEST\r\n  FORGED",
                                 "\xc2\x9b"
                                 "2J caf\xc3\xa9"};
  EXPECT_EQ(destinations_report(s),
            "=== Short Locate Destinations ===\n  DEST??  FORGED\n  ?2J caf\xc3\xa9\n");

  // The twelve characters kept of this id are the escape, "[2J", two three-byte characters and
  // "-long-": 1 + 3 + 2 + 6. They take 16 bytes, so a cut by bytes would end earlier.
  s.short_locate_requests = {
      request("\x1b[2J\xe6\x97\xa5\xe6\x9c\xac-long-id", "A\nB", 5, ShortLocateStatus::Quoted,
              quote(5, 0.5, 2.5, "soon\x7f")),
  };
  EXPECT_EQ(
      locate_list_report(s),
      "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n" +
          std::string(76, '-') +
          "\n"
          "?[2J\xe6\x97\xa5\xe6\x9c\xac-long- A?B             5     Quoted            5       "
          "0.5000       2.50\n");
  EXPECT_EQ(locate_result(s.short_locate_requests[0]),
            "=== Short Locate Result ===\n"
            "ID:          ?[2J\xe6\x97\xa5\xe6\x9c\xac-long-id\n"
            "Symbol:      A?B\n"
            "Requested:   5 shares\n"
            "Status:      Quoted\n"
            "Available:   5 shares\n"
            "Rate/Share:  $0.5000\n"
            "Total Cost:  $2.50\n"
            "Expires:     soon?\n"
            "\n"
            "To accept:  larkdesk-cli locate accept ?[2J\xe6\x97\xa5\xe6\x9c\xac-long-id\n"
            "To decline: larkdesk-cli locate decline ?[2J\xe6\x97\xa5\xe6\x9c\xac-long-id\n");
}

TEST(LocateAcceptDecline, SuccessAndFailure) {
  FakeSession f;
  std::ostringstream out, err;
  // The exit status and the choice of stream both tell success from failure: 0 with a line on out,
  // or 1 with a line on err.
  EXPECT_EQ(run_locate_accept(*f.handle, "L1", out, err), 0);
  EXPECT_EQ(run_locate_decline(*f.handle, "L2", out, err), 0);
  EXPECT_EQ(out.str(), "Locate L1 accepted.\nLocate L2 declined.\n");
  EXPECT_EQ(err.str(), "");

  // The handle returns these prepared errors. The command puts the action and the id in front of
  // the error's own text.
  f.handle->accept_result = fail(Error::http("Short locate not supported"));
  f.handle->decline_result = fail(Error::http("HTTP 404 from u: gone"));
  std::ostringstream out2, err2;
  EXPECT_EQ(run_locate_accept(*f.handle, "L1", out2, err2), 1);
  EXPECT_EQ(run_locate_decline(*f.handle, "L2", out2, err2), 1);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str(),
            "Failed to accept locate L1: HTTP error: Short locate not supported\n"
            "Failed to decline locate L2: HTTP error: HTTP 404 from u: gone\n");
}

// Tests that run into the deadline wait for the whole of it, so it is cut to 300 ms.
Timings short_timings() {
  Timings t;
  t.locate_quote = 300ms;
  t.order_history = 300ms;
  t.probe_history = 300ms;
  return t;
}

// The quantity is checked before the destination. The rows with a bad quantity do have a
// destination available, so that cannot be the cause of their error.
TEST(LocateRequest, QuantityAndDestinationChecksComeFirst) {
  struct Case {
    const char* name;
    std::int64_t quantity;
    std::vector<std::string> destinations;
    std::optional<std::string> destination;
    const char* err;
  } cases[] = {
      {"zero", 0, {"D1"}, std::nullopt, "Quantity must be a positive number.\n"},
      {"negative", -5, {"D1"}, "D2", "Quantity must be a positive number.\n"},
      {"no destination",
       10,
       {},
       std::nullopt,
       "No short locate destinations available. Cannot submit request.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession f;
    AppState s;
    s.short_locate_destinations = c.destinations;
    // The state is moved into the session, so the destinations have to be filled in before this.
    BrokerSession session = f.make(std::move(s));
    std::ostringstream out, err;
    EXPECT_EQ(
        run_locate_request(session, {"aapl", c.quantity, c.destination}, short_timings(), out, err),
        1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
    // An empty call list and a stream that was not started show that bad input is refused before
    // the broker is involved.
    EXPECT_TRUE(f.handle->calls.empty());
    EXPECT_FALSE(f.script->started);
  }
}

TEST(ThreadedLocateRequest, FirstMatchingUpdateEndsTheWait) {
  FakeSession f;
  // Stale update queued before the request: drained, not taken as the answer.
  f.script->queued = {
      event::ShortLocateUpdate{request("old", "AAPL", 1, ShortLocateStatus::Quoted)}};
  // The entries are a delay and an event, played once the request is made. The tick and the MSFT
  // update must be passed over; the third entry is the answer, as "aapl" matches AAPL regardless
  // of case. The Accepted update after it comes too late to be printed.
  f.script->after_request = {
      {5ms, event::Tick{}},
      {5ms, event::ShortLocateUpdate{request("other", "MSFT", 1, ShortLocateStatus::Quoted)}},
      {5ms,
       event::ShortLocateUpdate{request("id-1234567890123", "aapl", 100, ShortLocateStatus::Quoted,
                                        quote(100, 0.0125, 1.25, "soon"))}},
      {5ms, event::ShortLocateUpdate{request("later", "AAPL", 100, ShortLocateStatus::Accepted)}},
  };
  AppState s;
  s.short_locate_destinations = {"FIRST", "SECOND"};
  BrokerSession session = f.make(std::move(s));
  Timings t = short_timings();
  t.locate_quote = 10s;  // ends on the answer, long before this
  std::ostringstream out, err;
  auto started = std::chrono::steady_clock::now();
  // With no destination given, the first one in the state is used.
  EXPECT_EQ(run_locate_request(session, {"aapl", 100, std::nullopt}, t, out, err), 0);
  // The limit lies well below the 10 s deadline, so a wait that missed the answer and ran to its
  // end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(f.handle->calls, (std::vector<std::string>{"locate AAPL 100 FIRST"}));
  // The 30s in this text is fixed wording: the deadline set above is 10 s.
  EXPECT_EQ(err.str(),
            "Using destination: FIRST\n"
            "Requesting short locate: AAPL x 100 shares via FIRST...\n"
            "Waiting for quote (up to 30s)...\n");
  // The symbol appears as the broker's update spelled it, although the request was sent in upper
  // case.
  EXPECT_EQ(out.str(),
            "=== Short Locate Result ===\n"
            "ID:          id-1234567890123\n"
            "Symbol:      aapl\n"
            "Requested:   100 shares\n"
            "Status:      Quoted\n"
            "Available:   100 shares\n"
            "Rate/Share:  $0.0125\n"
            "Total Cost:  $1.25\n"
            "Expires:     soon\n"
            "\n"
            "To accept:  larkdesk-cli locate accept id-1234567890123\n"
            "To decline: larkdesk-cli locate decline id-1234567890123\n");
}

// Matching goes by symbol and not by status, so an update that is still Pending counts as an
// answer and the command succeeds without a quote.
TEST(ThreadedLocateRequest, PendingUpdateEndsTheWaitToo) {
  FakeSession f;
  f.script->after_request = {
      {1ms, event::ShortLocateUpdate{request("r9", "AAPL", 3, ShortLocateStatus::Pending)}}};
  BrokerSession session = f.make();
  std::ostringstream out, err;
  EXPECT_EQ(run_locate_request(session, {"AAPL", 3, "GIVEN"}, short_timings(), out, err), 0);
  EXPECT_EQ(f.handle->calls, (std::vector<std::string>{"locate AAPL 3 GIVEN"}));
  EXPECT_EQ(out.str(),
            "=== Short Locate Result ===\nID:          r9\nSymbol:      AAPL\n"
            "Requested:   3 shares\nStatus:      Pending\n");
  // The notice about the destination belongs to the case where the command picks one itself.
  EXPECT_EQ(err.str().find("Using destination"), std::string::npos);
}

TEST(ThreadedLocateRequest, TimeoutAndDisconnect) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "deadline");
    FakeSession f;
    // An update for another symbol arrives first, so both runs also show that it does not end the
    // wait.
    f.script->after_request = {
        {1ms, event::ShortLocateUpdate{request("x", "MSFT", 3, ShortLocateStatus::Quoted)}}};
    // With close_after set, the stream closes after its events and the wait ends at once;
    // otherwise it lasts until the 300 ms deadline.
    f.script->close_after = close;
    BrokerSession session = f.make();
    std::ostringstream out, err;
    // No quote is a failed request, whichever way the wait ended.
    EXPECT_EQ(run_locate_request(session, {"AAPL", 3, "D"}, short_timings(), out, err), 1);
    EXPECT_EQ(out.str(), "");
    std::string last = close ? "WS disconnected.\n" : "Timed out waiting for locate quote.\n";
    EXPECT_EQ(err.str(),
              "Requesting short locate: AAPL x 3 shares via D...\n"
              "Waiting for quote (up to 30s)...\n" +
                  last);
  }
}

TEST(ThreadedLocateRequest, StartAndRequestFailures) {
  {
    FakeSession f;
    // The stream is started before the request is sent, so that a quick answer is not missed. When
    // the start fails, the broker gets no request at all.
    f.script->start_error = Error::websocket("refused");
    BrokerSession session = f.make();
    std::ostringstream out, err;
    EXPECT_EQ(run_locate_request(session, {"AAPL", 3, "D"}, short_timings(), out, err), 1);
    EXPECT_EQ(err.str(),
              "Requesting short locate: AAPL x 3 shares via D...\n"
              "Failed to start WS stream: WebSocket error: refused\n");
    EXPECT_TRUE(f.handle->calls.empty());
  }
  {
    FakeSession f;
    // Here the stream starts but the request is refused. The line about waiting is missing from
    // err because it is printed after the request succeeds.
    f.handle->locate_result = fail(Error::http("Short locate not supported"));
    BrokerSession session = f.make();
    std::ostringstream out, err;
    EXPECT_EQ(run_locate_request(session, {"AAPL", 3, "D"}, short_timings(), out, err), 1);
    EXPECT_EQ(err.str(),
              "Requesting short locate: AAPL x 3 shares via D...\n"
              "Request failed: HTTP error: Short locate not supported\n");
  }
}

}  // namespace
}  // namespace larkdesk::cli
