/*
 * Builds the short locate reports and runs the commands that request a quote and accept or decline
 * a locate by id. The reports read an AppState and return text. A request depends on its order of
 * steps: the stream is started and drained before the request is sent, then events are consumed
 * until one matches the symbol. locate_result prints that answer together with the id the accept
 * and decline commands take. Ids, symbols and destinations pass through terminal_text before they
 * are printed.
 */
#include "locate.hpp"

#include "ascii.hpp"
#include "columns.hpp"
#include "lookup.hpp"
#include "numfmt.hpp"
#include "terminal_text.hpp"

namespace larkdesk::cli {

namespace {

std::string table_line(std::string_view id, std::string_view symbol, std::string_view req_qty,
                       std::string_view status, std::string_view avail, std::string_view rate,
                       std::string_view total) {
  return pad_right(id, 12) + " " + pad_right(symbol, 8) + " " + pad_left(req_qty, 8) + " " +
         pad_left(status, 10) + " " + pad_left(avail, 12) + " " + pad_left(rate, 12) + " " +
         pad_left(total, 10) + "\n";
}

}  // namespace

std::string destinations_report(const AppState& state) {
  if (state.short_locate_destinations.empty()) return "No short locate destinations available.\n";
  std::string out = "=== Short Locate Destinations ===\n";
  for (const std::string& d : state.short_locate_destinations)
    out += "  " + terminal_text(d) + "\n";
  return out;
}

std::string locate_list_report(const AppState& state) {
  if (state.short_locate_requests.empty()) return "No short locate requests.\n";
  std::string out =
      table_line("ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost");
  out += std::string(76, '-') + "\n";
  for (const ShortLocateRequest& r : state.short_locate_requests) {
    // The quote is optional; without one its three cells show "--" so that the row keeps its
    // columns. The id is cut to its column's 12 characters here, while locate_result prints it in
    // full.
    const auto& q = r.quote;
    out += table_line(
        terminal_text(first_chars(r.id, 12)), terminal_text(r.symbol), std::to_string(r.quantity),
        to_string(r.status), q ? std::to_string(q->available_quantity) : "--",
        q ? format_fixed(q->rate_per_share, 4) : "--", q ? format_fixed(q->total_cost, 2) : "--");
  }
  return out;
}

std::string locate_result(const ShortLocateRequest& r) {
  const std::string id = terminal_text(r.id);
  std::string out = "=== Short Locate Result ===\n";
  out += "ID:          " + id + "\n";
  out += "Symbol:      " + terminal_text(r.symbol) + "\n";
  out += "Requested:   " + std::to_string(r.quantity) + " shares\n";
  out += std::string("Status:      ") + to_string(r.status) + "\n";
  // The prices and the accept and decline hints depend on a quote; a result without one ends after
  // its status.
  if (r.quote) {
    const ShortLocateQuote& q = *r.quote;
    out += "Available:   " + std::to_string(q.available_quantity) + " shares\n";
    out += "Rate/Share:  $" + format_fixed(q.rate_per_share, 4) + "\n";
    out += "Total Cost:  $" + format_fixed(q.total_cost, 2) + "\n";
    out += "Expires:     " + terminal_text(q.expires_at) + "\n";
    out += "\n";
    out += "To accept:  larkdesk-cli locate accept " + id + "\n";
    out += "To decline: larkdesk-cli locate decline " + id + "\n";
  }
  return out;
}

int run_locate_request(BrokerSession& session, const LocateRequestArgs& args,
                       const Timings& timings, std::ostream& out, std::ostream& err) {
  // 1. Checked before any traffic to the broker.
  if (args.quantity <= 0) {
    err << "Quantity must be a positive number.\n";
    return 1;
  }

  // 2. A given destination is passed through as is; otherwise the broker's first one.
  std::string destination;
  if (args.destination) {
    destination = *args.destination;
  } else if (!session.state.short_locate_destinations.empty()) {
    destination = session.state.short_locate_destinations.front();
    err << "Using destination: " << terminal_text(destination) << "\n";
  } else {
    err << "No short locate destinations available. Cannot submit request.\n";
    return 1;
  }

  std::string symbol = upper_case(args.symbol);
  err << "Requesting short locate: " << terminal_text(symbol) << " x " << args.quantity
      << " shares via " << terminal_text(destination) << "...\n";

  // 3. Stream first, so that the quote cannot be missed; stale events are dropped.
  std::optional<EventStream> stream = start_stream(session, err);
  if (!stream) return 1;
  // The wait below accepts the first update for the symbol, so an older one left in the queue
  // would be taken for the answer to this request.
  drain(stream->events, [](BrokerEvent&) {});

  if (Status s = session.handle->request_short_locate(symbol, args.quantity, destination); !s) {
    err << "Request failed: " << terminal_text(s.error().to_string()) << "\n";
    return 1;
  }

  // 4. The first update for this symbol ends the wait, whatever its status.
  err << "Waiting for quote (up to 30s)...\n";
  std::optional<ShortLocateRequest> result;
  // Counted from here, after the request succeeded, so the time spent starting the stream and
  // sending does not shorten the wait.
  auto deadline = timings.env->clock.now() + timings.locate_quote;
  WaitLine line(timings.wait_line_fd, "waiting for quote", deadline, timings.env->clock);
  WaitEnd end = wait_events(stream->events, deadline, timings.env->clock, [&](BrokerEvent& ev) {
    auto* update = std::get_if<event::ShortLocateUpdate>(&ev);
    // Compared without regard to ASCII case, so an answer that spells the symbol differently from
    // the upper-cased request still matches. Other events return false and the wait goes on with
    // the same deadline.
    if (!update || !ascii_iequals(update->request.symbol, symbol)) return false;
    // Set before the callback returns true, so WaitEnd::Done implies that `result` holds a value;
    // the Done case dereferences it without a check.
    result = std::move(update->request);
    return true;
  });
  // Ended before the outcome is written. The line is not handed to wait_events, since this
  // callback prints nothing that it would have to make room for.
  line.stop();

  // Without the answer the command has failed, whatever ended the wait.
  switch (end) {
    case WaitEnd::Done:
      out << locate_result(*result);
      return 0;
    case WaitEnd::Deadline:
      err << "Timed out waiting for locate quote.\n";
      return 1;
    case WaitEnd::Closed:
      err << "WS disconnected.\n";
      return 1;
  }
  // The three cases above all return; this gives the function a value on the path after the
  // switch.
  return 1;
}

int run_locate_accept(BrokerHandle& handle, const std::string& locate_id, std::ostream& out,
                      std::ostream& err) {
  // The id goes to the broker as typed, and terminal_text changes just the printed copy. No stream
  // is needed, because the outcome is the returned Status.
  if (Status s = handle.accept_short_locate(locate_id); !s) {
    err << "Failed to accept locate " << terminal_text(locate_id) << ": "
        << terminal_text(s.error().to_string()) << "\n";
    return 1;
  }
  out << "Locate " << terminal_text(locate_id) << " accepted.\n";
  return 0;
}

int run_locate_decline(BrokerHandle& handle, const std::string& locate_id, std::ostream& out,
                       std::ostream& err) {
  // Works like run_locate_accept: a failure goes to `err` with status 1, and the confirmation goes
  // to `out`.
  if (Status s = handle.decline_short_locate(locate_id); !s) {
    err << "Failed to decline locate " << terminal_text(locate_id) << ": "
        << terminal_text(s.error().to_string()) << "\n";
    return 1;
  }
  out << "Locate " << terminal_text(locate_id) << " declined.\n";
  return 0;
}

}  // namespace larkdesk::cli
