#pragma once
// The manual page: a hand-written roff page (packaging/larkdesk-cli.1.in) whose synopsis,
// option list and command list are written from the command table (command_tree.hpp).

#include <string>
#include <string_view>

#include "command_tree.hpp"
#include "error.hpp"

namespace larkdesk::cli {

/// `text` as roff running text: backslashes and dashes escaped, and a line that would start
/// with '.' or '\'' (a request) kept as text.
std::string roff_text(std::string_view text);

/// `page_template` with each placeholder replaced:
///   @VERSION@   `version`
///   @NAME@      the program's name and about text (the NAME line)
///   @SYNOPSIS@  the program, its top-level options and the command
///   @OPTIONS@   the top-level options with their help texts
///   @COMMANDS@  every command below the top level, each with its arguments and options (the
///               help flag, which every command has, only among the top-level options); each
///               begins with the roff comment line `.\" <program> <command words>`
/// Fails (Io) when a placeholder is missing from the template, so that a page cannot silently
/// lose its generated part.
Result<std::string> man_page(std::string_view page_template, const CommandNode& root,
                             std::string_view version);

}  // namespace larkdesk::cli
