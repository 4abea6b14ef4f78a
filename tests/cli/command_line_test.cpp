/*
 * Puts argument lists through parse_args and checks what comes back: either a filled command, or
 * no command with an exit status and text on one of two streams. The helper `parse` adds the
 * program name and captures both streams; the tests then unpack the command variant and compare
 * its fields. The last test walks the parser's own table, so a command added there must be added
 * to the expected list too.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <sstream>

namespace larkdesk::cli {
namespace {

ParsedArgs parse(std::vector<std::string> args, std::string* out_text = nullptr,
                 std::string* err_text = nullptr) {
  args.insert(args.begin(), "larkdesk-cli");
  std::vector<const char*> argv;
  // Pointers are taken after the insert, which moves the strings; `args` is not touched again
  // before parse_args returns.
  for (auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ParsedArgs p = parse_args(static_cast<int>(argv.size()), argv.data(), out, err);
  if (out_text) *out_text = out.str();
  if (err_text) *err_text = err.str();
  return p;
}

// No case here yields a command, not even those with status 0: text that was asked for goes to
// standard output with 0, a usage error to standard error with 2.
TEST(ParseArgs, ExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_out;  // text on standard output (else on standard error)
  } cases[] = {
      {{}, 2, false},
      {{"-h"}, 0, true},
      {{"--help"}, 0, true},
      {{"help"}, 0, true},
      {{"help", "locate", "request"}, 0, true},
      {{"help", "nosuch"}, 2, false},
      {{"-V"}, 0, true},
      {{"--version"}, 0, true},
      {{"status", "--help"}, 0, true},
      {{"locate", "request", "-h"}, 0, true},
      {{"locate"}, 2, false},
      {{"-c", "x.toml", "locate"}, 2, false},
      {{"-c", "x.toml"}, 2, false},
      {{"nosuch"}, 2, false},
      {{"--nosuch", "status"}, 2, false},
      {{"status", "--config", "x.toml"}, 2, false},
      {{"status", "-b", "ibkr"}, 2, false},
      {{"status", "positions"}, 2, false},
      {{"status", "extra"}, 2, false},
      {{"lookup"}, 2, false},
      {{"locate", "request", "AAPL"}, 2, false},
      {{"locate", "request", "AAPL", "1.5"}, 2, false},
      {{"locate", "request", "AAPL", "+-5"}, 2, false},
      {{"locate", "request", "AAPL", "0x10"}, 2, false},
      {{"locate", "request", "AAPL", ""}, 2, false},
      {{"locate", "request", "AAPL", "ten"}, 2, false},
      {{"locate", "request", "AAPL", "99999999999999999999"}, 2, false},
      {{"locate", "accept"}, 2, false},
      {{"locate", "bogus"}, 2, false},
      {{"order-history", "--output"}, 2, false},
      {{"-V", "status"}, 0, true},
  };
  for (const Case& c : cases) {
    std::string name;
    for (auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    std::string out, err;
    ParsedArgs p = parse(c.args, &out, &err);
    EXPECT_FALSE(p.cli);
    EXPECT_EQ(p.exit_status, c.status);
    // Together the two checks demand text on one stream and silence on the other.
    EXPECT_EQ(!out.empty(), c.on_out) << out;
    EXPECT_EQ(!err.empty(), !c.on_out) << err;
  }
}

TEST(ParseArgs, VersionText) {
  // Alone it is answered before the parser is built; with more arguments the parser answers.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"-V"}, {"-V", "status"}}) {
    std::string out;
    parse(args, &out);
    EXPECT_EQ(out, "larkdesk-cli 0.9.315 (3c07d2ae)\n") << args.front();
  }
}

TEST(ParseArgs, ParsedCommands) {
  ParsedArgs p = parse({"-c", "/x/c.toml", "-b", "ibkr", "order-history", "--account", "A",
                        "--from", "2024-01-01", "-t", "2024-01-02", "-o", "xml"});
  ASSERT_TRUE(p.cli);
  EXPECT_EQ(p.cli->config, "/x/c.toml");
  EXPECT_EQ(p.cli->broker, "ibkr");
  auto* h = std::get_if<command::OrderHistory>(&p.cli->command);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->account, "A");
  EXPECT_EQ(h->from, "2024-01-01");
  EXPECT_EQ(h->to, "2024-01-02");
  // The parser keeps an output format it does not know; the choice of what to print is left to the
  // driver.
  EXPECT_EQ(h->output, "xml");

  p = parse({"order-history"});
  ASSERT_TRUE(p.cli);
  EXPECT_FALSE(p.cli->config);
  EXPECT_FALSE(p.cli->broker);
  // `h` pointed into the old `p`, so it is fetched again after the assignment.
  h = std::get_if<command::OrderHistory>(&p.cli->command);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->account);
  EXPECT_FALSE(h->from);
  EXPECT_FALSE(h->to);
  EXPECT_EQ(h->output, "table");

  p = parse({"lookup", "aapl", "msft"});
  ASSERT_TRUE(p.cli);
  auto* l = std::get_if<command::Lookup>(&p.cli->command);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->symbols, (std::vector<std::string>{"aapl", "msft"}));

  // The parser demands only a signed 64-bit decimal, so 0 and -7 pass; the driver refuses them
  // later. `010` is ten, not octal eight, and `-7` is read as the quantity, not as an option.
  struct QtyCase {
    std::vector<std::string> args;
    std::int64_t quantity;
    std::optional<std::string> destination;
  } qty_cases[] = {
      {{"locate", "request", "AAPL", "100"}, 100, std::nullopt},
      {{"locate", "request", "-d", "DEST", "AAPL", "0"}, 0, "DEST"},
      {{"locate", "request", "AAPL", "-7", "--destination", "D"}, -7, "D"},
      {{"locate", "request", "AAPL", "9223372036854775807"}, INT64_MAX, std::nullopt},
      {{"locate", "request", "AAPL", "010"}, 10, std::nullopt},
      {{"locate", "request", "AAPL", "+42"}, 42, std::nullopt},
  };
  for (const QtyCase& c : qty_cases) {
    // Index 3 is the quantity, except in the row with -d, where it is `DEST`.
    SCOPED_TRACE(c.args[3]);
    p = parse(c.args);
    ASSERT_TRUE(p.cli);
    auto* loc = std::get_if<command::Locate>(&p.cli->command);
    ASSERT_TRUE(loc);
    // Locate holds a variant of its own, so its subcommand needs a second unpacking.
    auto* r = std::get_if<command::locate::Request>(&loc->command);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->symbol, "AAPL");
    EXPECT_EQ(r->quantity, c.quantity);
    EXPECT_EQ(r->destination, c.destination);
  }

  p = parse({"locate", "accept", "ID-1"});
  ASSERT_TRUE(p.cli);
  auto* loc = std::get_if<command::Locate>(&p.cli->command);
  ASSERT_TRUE(loc);
  auto* acc = std::get_if<command::locate::Accept>(&loc->command);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->locate_id, "ID-1");
}

TEST(CommandLine, TableNamesEveryCommand) {
  // What a generator of completions walks is the table the parser reads.
  CommandLine line;
  std::vector<std::string> names;
  for (const CLI::App* sub : line.app().get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  // The comparison is in declaration order, so moving a command in the table fails it as well.
  EXPECT_EQ(names, (std::vector<std::string>{"status", "positions", "orders", "accounts",
                                             "probe-history", "order-history", "lookup", "locate",
                                             "doctor", "help"}));
  for (const std::string& name : names) {
    if (name == "help") continue;
    SCOPED_TRACE(name);
    std::string out, err;
    std::vector<std::string> args = {name, "--help"};
    ParsedArgs p = parse(args, &out, &err);
    EXPECT_EQ(p.exit_status, 0);
    // The help must carry the description from the same table entry.
    EXPECT_NE(out.find(line.app().get_subcommand(name)->get_description()), std::string::npos);
  }
}

}  // namespace
}  // namespace larkdesk::cli
