/*
 * Copies CLI11's command table into a tree of plain CommandNode values, and flattens such a tree
 * into a list keyed by command path. command_tree() recurses over the named subcommands, while
 * add_options() folds unnamed groups into their parent's node. The list from all_commands() points
 * into the tree it was given, so that tree must outlive the list and stay unchanged.
 */
#include "command_tree.hpp"

#include <CLI/CLI.hpp>

namespace larkdesk::cli {

namespace {

void add_options(const CLI::App& app, CommandNode& node) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->nonpositional()) {
      CommandOption o;
      o.short_names = opt->get_snames();
      o.long_names = opt->get_lnames();
      // A flag takes no value; the value name is the one the help text shows.
      o.takes_value = opt->get_items_expected_max() > 0;
      if (o.takes_value) o.value_name = opt->get_type_name();
      o.help = opt->get_description();
      // Compared by identity, not by name, so the flag is recognised whatever its spellings are.
      o.help_flag = opt == app.get_help_ptr();
      node.options.push_back(std::move(o));
    } else if (opt->get_positional()) {
      CommandArgument a;
      a.name = opt->get_name(true);
      a.help = opt->get_description();
      a.required = opt->get_required();
      // A single-value argument such as SYMBOL has a maximum of 1; SYMBOLS, bound to a vector, has
      // a larger one.
      a.repeated = opt->get_items_expected_max() > 1;
      node.arguments.push_back(std::move(a));
    }
  }
  // Option groups are unnamed subcommands whose options belong to this command.
  for (const CLI::App* group :
       app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); }))
    add_options(*group, node);
}

void add_paths(const CommandNode& node, const std::string& key,
               std::vector<CommandPathEntry>& out) {
  out.push_back({key, &node});
  for (const CommandNode& sub : node.subcommands)
    add_paths(sub, subcommand_key(key, sub.name), out);
}

}  // namespace

CommandNode command_tree(const CLI::App& app) {
  CommandNode node;
  node.name = app.get_name();
  node.about = app.get_description();
  add_options(app, node);
  // With a filter, get_subcommands() goes through the declared subcommands, so the tree is
  // complete without any parse.
  for (const CLI::App* sub :
       app.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }))
    node.subcommands.push_back(command_tree(*sub));
  return node;
}

std::vector<std::string> spellings(const CommandOption& option) {
  std::vector<std::string> out;
  for (const std::string& s : option.short_names) out.push_back("-" + s);
  for (const std::string& l : option.long_names) out.push_back("--" + l);
  return out;
}

std::vector<CommandPathEntry> all_commands(const CommandNode& root) {
  std::vector<CommandPathEntry> out;
  add_paths(root, "", out);
  return out;
}

std::string subcommand_key(const std::string& key, const std::string& name) {
  // The root's key is empty, so its subcommands get no leading space: "locate", then "locate
  // request".
  return key.empty() ? name : key + " " + name;
}

}  // namespace larkdesk::cli
