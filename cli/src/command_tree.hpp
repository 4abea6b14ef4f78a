#pragma once
// The command table as plain data: every command with its about text, options and positional
// arguments, read from the parser's own table so that the shell completions and the manual page
// built from it list exactly what the parser accepts.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace larkdesk::cli {

struct CommandOption {
  std::vector<std::string> short_names;  ///< without the dash: "c"
  std::vector<std::string> long_names;   ///< without the dashes: "config"
  bool takes_value = false;              ///< false for a flag
  std::string value_name;                ///< "CONFIG"; may be empty when it takes a value
  std::string help;
  bool help_flag = false;  ///< the parser's own -h/--help, which every command has
};
/// The spellings of `option` on the command line, the short ones first: "-c", "--config".
std::vector<std::string> spellings(const CommandOption& option);

struct CommandArgument {
  std::string name;  ///< "SYMBOLS"
  std::string help;
  bool required = false;
  bool repeated = false;  ///< takes one or more values
};

struct CommandNode {
  std::string name;  ///< the program's name at the root, else the subcommand's
  std::string about;
  std::vector<CommandOption> options;      ///< in the order the parser declares them
  std::vector<CommandArgument> arguments;  ///< positional, in order
  std::vector<CommandNode> subcommands;    ///< in the order the parser declares them
};

/// The tree of `app` and its subcommands. Options of unnamed option groups count as their
/// parent's.
CommandNode command_tree(const CLI::App& app);

/// One command of the tree with the words that select it below the program, joined by spaces:
/// "" for the root, "locate request" for `larkdesk-cli locate request`.
struct CommandPathEntry {
  std::string key;
  const CommandNode* node;  ///< points into the tree given to all_commands
};
/// Every command of `root`'s tree, the root first, each before its subcommands.
std::vector<CommandPathEntry> all_commands(const CommandNode& root);

/// The key of the subcommand `name` of the command `key`.
std::string subcommand_key(const std::string& key, const std::string& name);

}  // namespace larkdesk::cli
