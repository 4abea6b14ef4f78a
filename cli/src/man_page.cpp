#include "man_page.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace larkdesk::cli {

namespace {

std::string bold(std::string_view text) { return "\\fB" + roff_text(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_text(text) + "\\fR"; }

std::string value_of(const CommandOption& option) {
  return italic(option.value_name.empty() ? "VALUE" : option.value_name);
}

/// "-c, --config CONFIG" in roff.
std::string option_spelling(const CommandOption& option) {
  std::string out;
  for (const std::string& s : spellings(option)) out += (out.empty() ? "" : ", ") + bold(s);
  if (option.takes_value) out += " " + value_of(option);
  return out;
}

/// "[-c CONFIG]" in roff: the first spelling of an option in a usage line.
std::string option_usage(const CommandOption& option) {
  std::string out = "[" + bold(spellings(option).front());
  if (option.takes_value) out += " " + value_of(option);
  return out + "]";
}

std::string argument_usage(const CommandArgument& argument) {
  std::string out = italic(argument.name);
  if (argument.repeated) out += "...";
  return argument.required ? out : "[" + out + "]";
}

/// "-c CONFIG": what a usage line shows for the options of `node`, the help flag left out.
std::string usage_tail(const CommandNode& node) {
  std::string out;
  for (const CommandOption& o : node.options)
    if (o.takes_value) out += " " + option_usage(o);
  for (const CommandArgument& a : node.arguments) out += " " + argument_usage(a);
  if (!node.subcommands.empty()) out += " \\fICOMMAND\\fR";
  return out;
}

/// The usage of the top level after the program's name, on a line of its own (a roff line that
/// starts with a space would break the output line).
std::string synopsis_tail(const CommandNode& root) {
  std::string tail = usage_tail(root);
  return tail.starts_with(' ') ? tail.substr(1) : tail;
}

/// The options of `node`; below the top level without the help flag, which the page explains
/// once.
std::string options_list(const CommandNode& node, bool with_help_flag) {
  std::string out;
  for (const CommandOption& o : node.options)
    if (with_help_flag || !o.help_flag)
      out += ".TP\n" + option_spelling(o) + "\n" + roff_text(o.help) + "\n";
  return out;
}

std::string commands_list(const CommandNode& root) {
  std::string out;
  for (const CommandPathEntry& e : all_commands(root)) {
    if (e.key.empty()) continue;
    const CommandNode& node = *e.node;
    const std::string& words = e.key;
    out += ".\\\" " + root.name + " " + words + "\n";
    out += ".TP\n" + bold(words) + usage_tail(node) + "\n" + roff_text(node.about) + "\n";
    const std::string options = options_list(node, false);
    if (node.arguments.empty() && options.empty() && node.subcommands.empty()) continue;
    out += ".RS\n";
    for (const CommandArgument& a : node.arguments)
      out += ".TP\n" + italic(a.name) + "\n" + roff_text(a.help) + "\n";
    out += options;
    if (!node.subcommands.empty()) {
      out += ".TP\n\\fICOMMAND\\fR\none of:";
      for (const CommandNode& sub : node.subcommands) out += " " + bold(sub.name);
      out += "\n";
    }
    out += ".RE\n";
  }
  return out;
}

}  // namespace

std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char ch : text) {
    if (line_start && (ch == '.' || ch == '\'')) out += "\\&";
    line_start = ch == '\n';
    if (ch == '\\')
      out += "\\e";
    else if (ch == '-')
      out += "\\-";
    else
      out += ch;
  }
  return out;
}

Result<std::string> man_page(std::string_view page_template, const CommandNode& root,
                             std::string_view version) {
  const std::vector<std::pair<std::string_view, std::string>> parts = {
      {"@VERSION@", roff_text(version)},
      {"@NAME@", roff_text(root.name) + " \\- " + roff_text(root.about)},
      {"@SYNOPSIS@", ".B " + roff_text(root.name) + "\n" + synopsis_tail(root)},
      {"@OPTIONS@", options_list(root, true)},
      {"@COMMANDS@", commands_list(root)},
  };
  std::string page(page_template);
  for (const auto& [placeholder, text] : parts) {
    size_t at = page.find(placeholder);
    if (at == std::string::npos)
      return tl::unexpected(
          Error::io(fmt::format("the manual page template has no {}", placeholder)));
    // Every occurrence: the version may appear more than once.
    for (; at != std::string::npos; at = page.find(placeholder, at + text.size()))
      page.replace(at, placeholder.size(), text);
  }
  return page;
}

}  // namespace larkdesk::cli
