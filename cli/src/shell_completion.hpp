#pragma once
// Completion scripts for bash, zsh and fish, written from the command table (command_tree.hpp):
// each script works out which command the words before the cursor select (skipping the values
// of options that take one) and offers that command's subcommands, or its options when the word
// starts with '-'. Options are offered only on the command that declares them, as the parser
// accepts them only there.

#include <span>
#include <string>
#include <string_view>

#include "command_tree.hpp"

namespace larkdesk::cli {

/// What the value of an option completes to, beyond the table: the parser takes these values as
/// plain text (a wrong one is the command's error, not the parser's), so the table has no list
/// of them.
struct ValueHint {
  std::string_view command;  ///< the command's words joined by spaces: "" for the top level
  std::string_view option;   ///< the option's long name, without dashes
  std::string_view words;    ///< the values, separated by spaces (empty: none offered)
  bool files = false;        ///< the value is a path
};
std::span<const ValueHint> value_hints();

/// The script for bash: `source` it, or install it as
/// share/bash-completion/completions/<program>.
std::string bash_completion(const CommandNode& root);
/// The script for zsh: a `#compdef` file installed as _<program> in a directory of $fpath.
std::string zsh_completion(const CommandNode& root);
/// The script for fish: installed as <program>.fish in fish's vendor_completions.d.
std::string fish_completion(const CommandNode& root);

}  // namespace larkdesk::cli
