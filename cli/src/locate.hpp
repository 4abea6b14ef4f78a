#pragma once
// The `locate` commands: the destination and request lists from the state, a locate request
// that waits for its quote on the event stream, and accept/decline of a quoted locate. Texts of
// the broker are shown with their control characters as '?'.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "broker.hpp"
#include "event_pump.hpp"

namespace larkdesk::cli {

/// "=== Short Locate Destinations ===" with one indented line each, or the empty-list line.
std::string destinations_report(const AppState& state);

/// The locate-request table (ids cut to 12 characters), or "No short locate requests.".
std::string locate_list_report(const AppState& state);

/// The "=== Short Locate Result ===" block for `request`; the quote lines and the accept/decline
/// hints only when it carries a quote.
std::string locate_result(const ShortLocateRequest& request);

struct LocateRequestArgs {
  std::string symbol;
  std::int64_t quantity = 0;
  std::optional<std::string> destination;
};

/// Runs `locate request`; returns the exit status: 0 once an update for the symbol arrived, 1
/// when the request could not be made or no update came before the deadline or the end of the
/// channel.
int run_locate_request(BrokerSession& session, const LocateRequestArgs& args,
                       const Timings& timings, std::ostream& out, std::ostream& err);

/// Runs `locate accept` / `locate decline`; returns the exit status (0 or 1).
int run_locate_accept(BrokerHandle& handle, const std::string& locate_id, std::ostream& out,
                      std::ostream& err);
int run_locate_decline(BrokerHandle& handle, const std::string& locate_id, std::ostream& out,
                       std::ostream& err);

}  // namespace larkdesk::cli
