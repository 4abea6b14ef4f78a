/*
 * Checks which command lines parse_args accepts with --json and which report format comes out. A
 * helper turns a list of words into argc and argv; the table then expects either a parsed command
 * with its format or a usage error that mentions the flag.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "command_line.hpp"

namespace larkdesk::cli {
namespace {

// The program name goes in front as argv[0]. The pointers are taken after that insertion, which
// can move the strings, and stay valid during the parse because args is a local copy. err_text
// must not be null.
ParsedArgs parse_with_json_flag(std::vector<std::string> args, std::string* err_text) {
  args.insert(args.begin(), "larkdesk-cli");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ParsedArgs p = parse_args(static_cast<int>(argv.size()), argv.data(), out, err);
  *err_text = err.str();
  return p;
}

TEST(JsonFlag, TheReportsTakeItAfterTheirNameAndNothingElseDoes) {
  struct Case {
    std::vector<std::string> args;
    std::optional<ReportFormat> format;  // none: a usage error (status 2)
  } cases[] = {
      {{"status"}, ReportFormat::Table},
      {{"status", "--json"}, ReportFormat::Json},
      {{"positions", "--json"}, ReportFormat::Json},
      {{"orders", "--json"}, ReportFormat::Json},
      {{"accounts", "--json"}, ReportFormat::Json},
      {{"lookup", "aapl", "--json", "msft"}, ReportFormat::Json},
      {{"lookup", "aapl"}, ReportFormat::Table},
      {{"locate", "destinations", "--json"}, ReportFormat::Json},
      {{"locate", "list", "--json"}, ReportFormat::Json},
      {{"locate", "list"}, ReportFormat::Table},
      {{"probe-history"}, ReportFormat::Table},
      // Not a report, or not in its place.
      {{"--json", "status"}, std::nullopt},
      {{"locate", "--json", "list"}, std::nullopt},
      {{"order-history", "--json"}, std::nullopt},
      {{"probe-history", "--json"}, std::nullopt},
      {{"locate", "request", "AAPL", "1", "--json"}, std::nullopt},
      {{"locate", "accept", "L1", "--json"}, std::nullopt},
      {{"status", "--json=yes"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::string err;
    ParsedArgs p = parse_with_json_flag(c.args, &err);
    // A refused line has no cli to read, so the row ends here. Finding json in the message ties
    // the refusal to the flag and not to some other mistake.
    if (!c.format) {
      EXPECT_FALSE(p.cli);
      EXPECT_EQ(p.exit_status, 2);
      EXPECT_NE(err.find("json"), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(p.cli) << err;
    EXPECT_EQ(report_format(p.cli->command), *c.format);
  }

  std::string err;
  // The flag may stand between symbols: it neither ends the list nor becomes a symbol itself.
  ParsedArgs p = parse_with_json_flag({"lookup", "aapl", "--json", "msft"}, &err);
  ASSERT_TRUE(p.cli);
  EXPECT_EQ(std::get<command::Lookup>(p.cli->command).symbols,
            (std::vector<std::string>{"aapl", "msft"}));
}

}  // namespace
}  // namespace larkdesk::cli
