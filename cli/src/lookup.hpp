#pragma once
// The `lookup` command: symbol search, instrument data and the easy/hard-to-borrow status.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "types.hpp"

namespace larkdesk::cli {

/// Upper-cases `text`: ASCII letters exactly, other characters by their simple Unicode
/// upper-case mapping (German sharp s becomes "SS"). Bytes that are not valid UTF-8 are kept.
std::string upper_case(std::string_view text);

/// The "Borrow:" value from the instrument's additional fields: the first present of
/// EASY_TO_BORROW, easyToBorrow, easy_to_borrow; "ETB (Easy to Borrow)" for true/1/Y,
/// "HTB (Hard to Borrow)" for false/0/N, "{value} (raw)" otherwise, "--" without one.
std::string borrow_status(const Instrument& instrument);

/// The lines of one result block: heading, description, type and exchange of `suggest`.
std::string suggest_block(const SymbolSuggest& suggest, std::string_view query);

/// The borrow line and the present instrument numbers.
std::string instrument_block(const Instrument& instrument);

/// Runs `lookup` for every symbol in order; failures are reported on `err` and skipped, and
/// every symbol that worked is still printed. Returns 1 when a search or an instrument query
/// failed for any symbol, otherwise 0 (a search without results is not a failure). Texts of the
/// broker are shown with their control characters as '?'.
int run_lookup(BrokerHandle& handle, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err);

}  // namespace larkdesk::cli
