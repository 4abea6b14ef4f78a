#pragma once
// The `lookup` command: symbol search, instrument data and the easy/hard-to-borrow status.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "report_json.hpp"
#include "types.hpp"

namespace larkdesk::cli {

/// Upper-cases `text`: ASCII letters exactly, other characters by their simple Unicode
/// upper-case mapping (German sharp s becomes "SS"). Bytes that are not valid UTF-8 are kept.
std::string upper_case(std::string_view text);

/// The borrow status as the broker gives it: the value of the first present of EASY_TO_BORROW,
/// easyToBorrow, easy_to_borrow in the instrument's additional fields; nullptr without one.
/// Points into `instrument`.
const std::string* borrow_field(const Instrument& instrument);

/// "ETB" for the values true/1/Y, "HTB" for false/0/N (compared exactly), nullptr otherwise.
const char* borrow_class(std::string_view value);

/// The "Borrow:" value: "ETB (Easy to Borrow)", "HTB (Hard to Borrow)", "{value} (raw)" for
/// another value of the borrow field, "--" without one.
std::string borrow_status(const Instrument& instrument);

/// The lines of one result block: heading, description, type and exchange of `suggest`.
std::string suggest_block(const SymbolSuggest& suggest, std::string_view query);

/// The borrow line and the present instrument numbers.
std::string instrument_block(const Instrument& instrument);

/// Runs `lookup` for every symbol in order; failures are reported on `err` and skipped, and
/// every symbol that worked is still printed: as blocks, their texts of the broker with control
/// characters as '?', or as one lookup_json document of the symbols the search found. Returns 1
/// when a search or an instrument query failed for any symbol, otherwise 0 (a search without
/// results is not a failure).
int run_lookup(BrokerHandle& handle, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err, ReportFormat format = ReportFormat::Table);

}  // namespace larkdesk::cli
