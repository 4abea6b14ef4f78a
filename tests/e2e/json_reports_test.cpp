// The real larkdesk-cli binary with --json against both simulators: every report's document
// parses with jq, has exactly its listed keys, and holds the values of the table: the table
// built again from the document equals the table the same session state prints. A failure keeps
// its standard error and exit status and adds one JSON line.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "columns.hpp"
#include "numfmt.hpp"
#include "support/cli_run.hpp"
#include "support/closed_port.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/gateway_sim.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"

namespace {

using larkdesk::cli::first_chars;
using larkdesk::cli::pad_left;
using larkdesk::cli::pad_right;
using larkdesk::test::CliHome;
using larkdesk::test::CliRun;
using Json = nlohmann::ordered_json;

/// What jq reads from `text`: its compact output, or an empty value when jq rejects the text.
std::optional<Json> read_with_jq(const std::string& text) {
  // The text goes through a file, so quotes, dollar signs and line breaks in it need no escaping
  // for the shell.
  larkdesk::testing::TempDir dir;
  larkdesk::testing::write_text(dir / "doc.json", text);
  // Standard error is merged into the pipe, so the failure message below can show jq's own
  // complaint.
  std::string command = "jq -c . " + (dir / "doc.json").string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  // No failure is recorded here; callers that assert has_value() report it.
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose returns a wait status, not an exit code, so WIFEXITED must be asked before WEXITSTATUS.
  // A jq ended by a signal counts as a rejection too.
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "jq rejects the document: " << out << "\n" << text;
    return std::nullopt;
  }
  // One document: one line of compact output.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // What is parsed is jq's output, not the original text, so the values compared later are those
  // jq read. The ordered Json type keeps the keys in the order jq wrote them, which expect_keys
  // relies on.
  return Json::parse(out);
}

// Compares the whole list, so a missing key, an extra key and a changed order each fail. The
// failure is not fatal: the caller goes on to build its table.
void expect_keys(const Json& object, const std::vector<std::string>& keys) {
  std::vector<std::string> seen;
  for (const auto& [k, v] : object.items()) seen.push_back(k);
  EXPECT_EQ(seen, keys);
}

// ---- the tables again, from the documents -----------------------------------------------------

std::string text_or(const Json& v, const char* absent) {
  // Only null gives the placeholder; an empty string stays empty, and a value of another type
  // makes get throw.
  return v.is_null() ? absent : v.get<std::string>();
}
// Null counts as zero, so fixed(null, 2) gives "0.00". Callers whose table leaves out a missing
// value, or prints "--", must test for null before calling.
std::string fixed(const Json& v, int decimals) {
  return larkdesk::format_fixed(v.is_null() ? 0.0 : v.get<double>(), decimals);
}
std::string paper_or_live(const Json& account) {
  return account["paper"].get<bool>() ? "Paper" : "Live";
}

// Both the status and the accounts documents use this list; accounts_table adds one key to a copy,
// so a change here affects both reports.
const std::vector<std::string> kAccountKeys = {"id", "accountCode", "paper", "currency",
                                               "tradeAssetTypes"};
const std::vector<std::string> kPositionKeys = {"symbol", "quantity", "cost", "costBasis"};
const std::vector<std::string> kOrderKeys = {"orderId",  "instrument", "side",  "type",
                                             "quantity", "price",      "status"};

// The result is compared byte for byte with the binary's table, so widths, placeholders and the
// closing newline all matter. The 46 dashes are a literal of that table: the columns and their
// gaps add up to 45.
std::string positions_table(const Json& positions) {
  if (positions.empty()) return "No open positions.\n";
  std::string out = pad_right("Symbol", 10) + " " + pad_left("Qty", 8) + " " +
                    pad_left("Cost", 12) + " " + pad_left("Cost Basis", 12) + "\n" +
                    std::string(46, '-') + "\n";
  for (const Json& p : positions) {
    // Checked for each element, so one row with a different set of keys fails even when its
    // printed cells agree.
    expect_keys(p, kPositionKeys);
    out += pad_right(text_or(p["symbol"], "?"), 10) + " " + pad_left(fixed(p["quantity"], 1), 8) +
           " " + pad_left(fixed(p["cost"], 2), 12) + " " + pad_left(fixed(p["costBasis"], 2), 12) +
           "\n";
  }
  return out;
}

// Works as positions_table does, with its own line for an empty list. Here the rule is as wide as
// the columns: 10 + 6 + 8 + 8 + 10 + 10 and five gaps make 57.
std::string orders_table(const Json& orders) {
  if (orders.empty()) return "No pending orders.\n";
  std::string out = pad_right("Symbol", 10) + " " + pad_left("Side", 6) + " " +
                    pad_left("Type", 8) + " " + pad_left("Qty", 8) + " " + pad_left("Price", 10) +
                    " " + pad_left("Status", 10) + "\n" + std::string(57, '-') + "\n";
  for (const Json& o : orders) {
    expect_keys(o, kOrderKeys);
    out += pad_right(text_or(o["instrument"], "?"), 10) + " " +
           pad_left(text_or(o["side"], "?"), 6) + " " + pad_left(text_or(o["type"], "?"), 8) + " " +
           pad_left(fixed(o["quantity"], 1), 8) + " " + pad_left(fixed(o["price"], 2), 10) + " " +
           pad_left(text_or(o["status"], "?"), 10) + "\n";
  }
  return out;
}

// Account and metrics may each be null, which drops their block, while the two counts are always
// printed. They come from the list sizes, as the document has no count of its own.
std::string status_table(const Json& s) {
  expect_keys(s, {"account", "metrics", "positions", "orders"});
  std::string out = "=== Account Status ===\n";
  if (const Json& a = s["account"]; !a.is_null()) {
    expect_keys(a, kAccountKeys);
    out += "Account:  " + a["id"].get<std::string>() + " (" + text_or(a["accountCode"], "?") +
           ")\nType:     " + paper_or_live(a) + "\n";
    if (!a["currency"].is_null()) out += "Currency: " + a["currency"].get<std::string>() + "\n";
  }
  if (const Json& m = s["metrics"]; !m.is_null()) {
    // All twelve keys must be present, though the table shows five of them; the other seven are
    // checked by name only.
    expect_keys(m, {"availableFunds", "openPl", "equity", "initialMargin", "maintenanceMargin",
                    "netLiquidation", "cashWithoutLoan", "stockBuyingPower", "settledFunds",
                    "dayClosedPl", "dayNetPl", "dayOpenPl"});
    out += "\n--- Metrics ---\n";
    // The rows follow the table's order, not the document's, and the labels carry their own
    // padding so that the amounts line up.
    const std::pair<const char*, const char*> shown[] = {{"Equity:          ", "equity"},
                                                         {"Cash Balance:    ", "cashWithoutLoan"},
                                                         {"Available Funds: ", "availableFunds"},
                                                         {"Open P&L:        ", "openPl"},
                                                         {"Initial Margin:  ", "initialMargin"}};
    // A null metric drops its row instead of printing 0.00, hence the test before fixed is called.
    for (const auto& [label, key] : shown)
      if (!m[key].is_null()) out += label + pad_left(fixed(m[key], 2), 12) + "\n";
  }
  // The lists are checked element by element by the positions and orders rows.
  positions_table(s["positions"]);
  // The returned text is dropped; the call is made for the key checks on each element.
  orders_table(s["orders"]);
  out += "\nPositions: " + std::to_string(s["positions"].size()) + "\n";
  out += "Orders:    " + std::to_string(s["orders"].size()) + "\n";
  return out;
}

// There is no special line for an empty list: the heading alone is the result.
std::string accounts_table(const Json& accounts) {
  std::string out = "=== Accounts ===\n";
  // A copy, so the shared list stays as the status report needs it. The added key goes last
  // because expect_keys compares order.
  std::vector<std::string> keys = kAccountKeys;
  keys.push_back("current");
  for (const Json& a : accounts) {
    expect_keys(a, keys);
    // Joined with ", ". When the types are null the text stays empty but the spaces around it
    // remain, so a current paper account's line ends in "Paper  *" with two spaces.
    std::string types;
    if (!a["tradeAssetTypes"].is_null())
      for (const Json& t : a["tradeAssetTypes"])
        types += (types.empty() ? "" : ", ") + t.get<std::string>();
    out += "  " + a["id"].get<std::string>() + " (" + text_or(a["accountCode"], "?") + ") - " +
           paper_or_live(a) + " " + types + (a["current"].get<bool>() ? " *" : "") + "\n";
  }
  return out;
}

std::string destinations_table(const Json& destinations) {
  if (destinations.empty()) return "No short locate destinations available.\n";
  std::string out = "=== Short Locate Destinations ===\n";
  for (const Json& d : destinations) out += "  " + d.get<std::string>() + "\n";
  return out;
}

// regex_match must cover the whole string, so fractions of a second or an offset in place of Z
// fail. 2025-04-15T13:40:00Z passes.
bool is_iso_time_or_null(const Json& v) {
  static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return v.is_null() || std::regex_match(v.get<std::string>(), iso);
}

std::string locate_list_table(const Json& requests) {
  if (requests.empty()) return "No short locate requests.\n";
  // The header and the rows share this function, so their columns cannot drift apart. It reads
  // cells 0 to 6, so each call must pass seven.
  auto line = [](const std::vector<std::string>& c) {
    return pad_right(c[0], 12) + " " + pad_right(c[1], 8) + " " + pad_left(c[2], 8) + " " +
           pad_left(c[3], 10) + " " + pad_left(c[4], 12) + " " + pad_left(c[5], 12) + " " +
           pad_left(c[6], 10) + "\n";
  };
  std::string out =
      line({"ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost"});
  // The columns and gaps add up to 78 characters, but the rule is 76; the comparison with the
  // printed table fixes this number, so do not derive it from the widths.
  out += std::string(76, '-') + "\n";
  for (const Json& r : requests) {
    expect_keys(r, {"id", "symbol", "destination", "quantity", "status", "createdAt",
                    "availableQuantity", "ratePerShare", "totalCost", "expiresAt"});
    // The table shows neither time, so comparing tables would not notice a malformed one; its form
    // is checked here.
    EXPECT_TRUE(is_iso_time_or_null(r["createdAt"])) << r;
    EXPECT_TRUE(is_iso_time_or_null(r["expiresAt"])) << r;
    // The available quantity alone decides all three quote cells. If it is null they all read
    // "--"; if it is set and the rate is null, the rate reads 0.0000.
    const bool quoted = !r["availableQuantity"].is_null();
    // The document holds the full id, while the table shows its first 12 characters. Quantities
    // here are whole numbers, printed as 100 and not 100.0 as in the orders table.
    out += line({first_chars(r["id"].get<std::string>(), 12), r["symbol"].get<std::string>(),
                 std::to_string(r["quantity"].get<std::int64_t>()), r["status"].get<std::string>(),
                 quoted ? std::to_string(r["availableQuantity"].get<std::int64_t>()) : "--",
                 quoted ? fixed(r["ratePerShare"], 4) : "--",
                 quoted ? fixed(r["totalCost"], 2) : "--"});
  }
  return out;
}

// One block per result with a blank line between blocks, and none before the first or after the
// last. An empty array gives an empty string.
std::string lookup_blocks(const Json& results) {
  std::string out;
  for (const Json& r : results) {
    expect_keys(r, {"query", "symbol", "description", "type", "exchange", "borrow", "borrowValue",
                    "quantityIncrement", "priceIncrement", "multiplier", "marketOpen"});
    if (!out.empty()) out += "\n";
    out += "=== " + r["symbol"].get<std::string>() + " ===\n";
    for (const auto& [label, key] :
         {std::pair{"Description: ", "description"}, std::pair{"Type:        ", "type"},
          std::pair{"Exchange:    ", "exchange"}})
      if (!r[key].is_null()) out += label + r[key].get<std::string>() + "\n";
    std::string borrow = "--";
    // A null borrow equals neither text, so it falls through to the raw value, and to "--" when
    // that is null as well.
    if (r["borrow"] == "ETB") {
      borrow = "ETB (Easy to Borrow)";
    } else if (r["borrow"] == "HTB") {
      borrow = "HTB (Hard to Borrow)";
    } else if (!r["borrowValue"].is_null()) {
      borrow = r["borrowValue"].get<std::string>() + " (raw)";
    }
    out += "Borrow:      " + borrow + "\n";
    // These numbers have no fixed count of decimals, so they go through format_shortest; a null
    // one drops its line.
    for (const auto& [label, key] :
         {std::pair{"Qty Incr:    ", "quantityIncrement"},
          std::pair{"Price Incr:  ", "priceIncrement"}, std::pair{"Multiplier:  ", "multiplier"}})
      if (!r[key].is_null()) out += label + larkdesk::format_shortest(r[key].get<double>()) + "\n";
    // Null and false differ: null leaves the line out, false prints "No".
    if (!r["marketOpen"].is_null())
      out += std::string("Market Open: ") + (r["marketOpen"].get<bool>() ? "Yes" : "No") + "\n";
  }
  return out;
}

// Pairs a command with the function that rebuilds its table from the JSON document.
struct Report {
  std::vector<std::string> args;  // the command without --json
  std::string (*table)(const Json&);
};

// The order matters: the DXtrade test reads status at index 0 and locate list at index 5 of the
// results. Add new reports at the end.
const Report kReports[] = {
    {{"status"}, status_table},
    {{"positions"}, positions_table},
    {{"orders"}, orders_table},
    {{"accounts"}, accounts_table},
    {{"locate", "destinations"}, destinations_table},
    {{"locate", "list"}, locate_list_table},
};

// Takes its argument by value, so the caller's list stays usable for the run without the flag.
std::vector<std::string> with_json(std::vector<std::string> args) {
  args.push_back("--json");
  return args;
}

/// `err` with the local times in front of logged lines ("[2024-03-05 09:30:00.123] ") removed.
std::string without_times(const std::string& err) {
  // The line break before the time is captured and put back by $1, so lines do not run together. A
  // time in the middle of a line is left alone.
  static const std::regex time(R"((^|\n)\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
  return std::regex_replace(err, time, "$1");
}

/// The table run and the --json run of one report, as `expect_same_values` compares them.
struct RunPair {
  std::string name;
  CliRun table, json;
  std::string (*render)(const Json&);
};

// The ASSERT returns from this function only, so the caller's remaining reports are still
// compared.
void expect_same_values(const RunPair& p) {
  SCOPED_TRACE(p.name);
  EXPECT_EQ(p.table.status, 0) << p.table.err;
  EXPECT_EQ(p.json.status, 0) << p.json.err;
  std::optional<Json> doc = read_with_jq(p.json.out);
  ASSERT_TRUE(doc.has_value());
  // Rendering also runs the key checks, so this line covers both the shape and the values of the
  // document.
  EXPECT_EQ(p.render(*doc), p.table.out) << p.json.out;
  // The flag changes standard output only (the times of the logged lines aside).
  EXPECT_EQ(without_times(p.json.err), without_times(p.table.err));
}

// ---- Interactive Brokers -------------------------------------------------------------------

std::string gateway_config(const std::string& address) {
  return "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:9\"\n"
         "gateway_address = \"" +
         address + "\"\nclient_id = 41\n\n[account]\n";
}

TEST(JsonReports, InteractiveBrokersDocumentsHoldTheTablesValues) {
  larkdesk::test::GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  CliHome home(gateway_config(sim.address()));

  // A copy, because each broker's test adds a lookup with its own symbols.
  std::vector<Report> reports(std::begin(kReports), std::end(kReports));
  reports.push_back({{"lookup", "aapl", "msft", "tsla"}, lookup_blocks});
  for (const Report& r : reports) {
    // Members in a braced list are initialized from left to right, so the table run ends before
    // the --json run starts.
    RunPair p{r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""), home.run(r.args),
              home.run(with_json(r.args)), r.table};
    expect_same_values(p);
  }
  // The gateway's state is not empty: the comparisons above saw values.
  std::optional<Json> status = read_with_jq(home.run({"status", "--json"}).out);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["account"]["id"], "DU1234567");
  EXPECT_EQ((*status)["positions"].size(), 2u);
  EXPECT_EQ((*status)["orders"].size(), 3u);
}

// ---- DXtrade ---------------------------------------------------------------------------------

TEST(JsonReports, DxTradeDocumentsHoldTheTablesValues) {
  // Declared first, so it outlives the simulator and every run that reads credentials from it.
  larkdesk::testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  larkdesk::test::DxtradeSim sim(larkdesk::test::sim_scenario("demo.json"));
  ASSERT_TRUE(sim.running()) << sim.error();
  CliHome home("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + sim.base_url() +
               "\"\nusername = \"demo\"\npassword = \"demo-password\"\n\n[account]\n"
               "allow_live = false\n");

  // The first run moves the file's credentials into the keyring; the others then read them
  // there. Each run logs in with the platform's fixed waits, so they run side by side.
  CliRun first = home.run({"status"});
  // The parallel runs rely on the credentials this run has moved, so the test stops here if it
  // failed.
  ASSERT_EQ(first.status, 0) << first.err;

  // The lambdas below keep references to these elements, so the vector must not grow or change
  // once the first run has started.
  std::vector<Report> reports(std::begin(kReports), std::end(kReports));
  reports.push_back({{"lookup", "aapl", "gme", "tsla"}, lookup_blocks});
  std::vector<std::future<CliRun>> tables, documents;
  for (const Report& r : reports) {
    // The async policy starts a thread at once; the default policy could put the run off until
    // get() and so line the waits up one after another.
    tables.push_back(std::async(std::launch::async, [&home, &r] { return home.run(r.args); }));
    documents.push_back(
        std::async(std::launch::async, [&home, &r] { return home.run(with_json(r.args)); }));
  }
  std::vector<RunPair> pairs;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    // get() waits for its run and may be called only once per future. Results are taken in report
    // order, whichever run ends first, so the fixed indexes below hold.
    pairs.push_back({r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""), tables[i].get(),
                     documents[i].get(), r.table});
  }
  for (const RunPair& p : pairs) expect_same_values(p);
  // The demo platform's state fills every kind of value the comparisons look at.
  std::optional<Json> list = read_with_jq(pairs[5].json.out);
  ASSERT_TRUE(list.has_value());
  ASSERT_FALSE(list->empty());
  // is_iso_time_or_null also accepts null, so this makes sure that a real time was checked.
  EXPECT_FALSE((*list)[0]["expiresAt"].is_null());
  std::optional<Json> status = read_with_jq(pairs[0].json.out);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["positions"].size(), 3u);
  // The status table does not show this metric, so its value is checked here directly. 1245.5 has
  // an exact binary form, so plain equality works.
  EXPECT_EQ((*status)["metrics"]["dayOpenPl"], 1245.5);
}

// ---- failures --------------------------------------------------------------------------------

TEST(JsonReports, FailureKeepsItsTextAndStatusAndEndsWithAJsonLine) {
  const std::string closed = "127.0.0.1:" + std::to_string(larkdesk::test::closed_port());
  // This gateway accepts the connection and fails the symbol search, so the third case gets past
  // the point where the first one stops.
  larkdesk::test::GatewaySim refusing(
      larkdesk::test::GatewaySimOptions().with_fail("error-reply:81"));
  ASSERT_TRUE(refusing.running()) << refusing.error();
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::string out;    // standard output with --json
    std::string error;  // the start of the JSON line's message
  };
  // The first two cases fail before there is a result, so standard output stays empty. The refused
  // search still prints its document, an empty array. The second case also shows that broker names
  // are matched by case.
  const Case cases[] = {
      {"connect fails",
       gateway_config(closed),
       {"positions"},
       "",
       "Connection failed: config error: Failed to connect to TWS/Gateway at " + closed},
      {"unknown broker",
       gateway_config(closed),
       {"--broker", "IBKR", "status"},
       "",
       "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)"},
      {"search refused",
       gateway_config(refusing.address()),
       {"lookup", "aapl"},
       "[]\n",
       "Symbol search failed for 'AAPL': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliHome home(c.config);
    // The run without the flag supplies the expected status and standard error, so the cases spell
    // out only the start of the message.
    CliRun plain = home.run(c.args);
    CliRun json = home.run(with_json(c.args));
    ASSERT_NE(plain.status, 0);
    EXPECT_EQ(json.status, plain.status);
    EXPECT_EQ(json.out, c.out);
    // Standard error as without the flag, then one line of JSON.
    ASSERT_TRUE(json.err.starts_with(plain.err)) << json.err;
    // Cutting at this length is right only because the text was just shown to start with
    // plain.err.
    std::string last = json.err.substr(plain.err.size());
    ASSERT_TRUE(last.ends_with("\n")) << last;
    // Together with the check of the ending, a count of one means a single line with nothing after
    // it.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
    std::optional<Json> line = read_with_jq(last);
    ASSERT_TRUE(line.has_value());
    expect_keys(*line, {"error", "status"});
    // The number in the document must be the process's own exit status.
    EXPECT_EQ((*line)["status"], plain.status);
    // The message is the last line the failure wrote.
    std::string message = (*line)["error"].get<std::string>();
    EXPECT_TRUE(message.starts_with(c.error)) << message;
    // With the newline added, the message has to reach the very end of the plain output, so a
    // shortened one fails even if its start matches.
    EXPECT_TRUE(plain.err.ends_with(message + "\n")) << plain.err;
  }
}

}  // namespace
