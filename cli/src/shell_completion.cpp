/*
 * Generates completion scripts for three shells from one command tree. The scripts share a scheme:
 * starting from the empty command key, they look up "<key>|<word>" for the words before the
 * cursor, which either moves to a subcommand or marks the next word as an option's value.
 * walk_arms computes those transitions once for all three; bash and zsh also share the loop text,
 * while fish gets its own syntax. What is offered then depends on the key reached, with
 * kValueHints supplying the values the tree does not know. Names, help texts and hint words are
 * quoted for the target shell before they enter a script.
 */
#include "shell_completion.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace larkdesk::cli {

namespace {

// The first field has to equal the key all_commands gives the command, and the second one of the
// option's long names; otherwise the row has no effect. When the last field is true the word list
// is not used. The array is static, so the span and pointers handed out stay valid.
constexpr ValueHint kValueHints[] = {
    {"", "config", "", true},
    {"", "broker", "dxtrade ibkr", false},
    {"order-history", "output", "table csv json", false},
};

/// `text` as one word of bash or zsh: single-quoted, a quote inside written as '\''.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    // A backslash is literal inside single quotes, so the string is closed, an escaped quote
    // added, and the string reopened: it's becomes 'it'\''s'.
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

/// `text` as one word of fish: single-quoted, with backslash and quote escaped.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    // Unlike bash, fish does read these two escapes inside single quotes: it's becomes 'it\'s'.
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

/// "<command key>|<spelling>" for each spelling of `option`: what the scripts match an option
/// of that command against.
std::vector<std::string> option_matches(const std::string& key, const CommandOption& option) {
  std::vector<std::string> out;
  for (const std::string& s : spellings(option)) out.push_back(key + "|" + s);
  return out;
}

/// A bash or zsh case pattern matching any of `matches`.
std::string sh_pattern(const std::vector<std::string>& matches) {
  std::string out;
  // The separating | stands outside the quotes and means "or"; the | within each match is quoted
  // and so literal, as in 'a|x'|'a|y'.
  for (const std::string& m : matches) out += (out.empty() ? "" : "|") + sh_quote(m);
  return out;
}

// Returns the first row that fits both command and long name, or nullptr, which the generators
// take as "no suggestions for this value".
const ValueHint* hint_for(const std::string& key, const CommandOption& option) {
  for (const ValueHint& h : kValueHints)
    if (h.command == key && std::find(option.long_names.begin(), option.long_names.end(),
                                      h.option) != option.long_names.end())
      return &h;
  return nullptr;
}

/// One arm of the walk every script makes over the words before the cursor: the
/// "<command key>|<word>" values it matches, and the command the word selects (none: the word
/// is an option whose value follows).
struct WalkArm {
  std::vector<std::string> matches;
  std::optional<std::string> selects;
};

/// The arms of the walk: each command's subcommands, then its options that take a value.
std::vector<WalkArm> walk_arms(const CommandNode& root) {
  std::vector<WalkArm> out;
  for (const CommandPathEntry& e : all_commands(root)) {
    const std::string& key = e.key;
    // For a top-level subcommand order-history, the key is empty, so the arm matches
    // "|order-history" and selects "order-history".
    for (const CommandNode& sub : e.node->subcommands)
      out.push_back({{key + "|" + sub.name}, subcommand_key(key, sub.name)});
    for (const CommandOption& o : e.node->options)
      if (o.takes_value) out.push_back({option_matches(key, o), std::nullopt});
  }
  return out;
}

std::vector<std::string> split_words(std::string_view words) {
  std::vector<std::string> out;
  while (!words.empty()) {
    size_t space = words.find(' ');
    // A space at position 0 means an empty word, from a leading or doubled space, and is dropped:
    // "a  b" gives "a" and "b".
    if (space != 0) out.emplace_back(words.substr(0, space));
    // Has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (space == std::string_view::npos) break;
    words.remove_prefix(space + 1);
  }
  return out;
}

// The result becomes a word list for compgen -W, which splits it again at spaces, so a spelling
// must not contain one.
std::string joined_spellings(const CommandNode& node) {
  std::string out;
  for (const CommandOption& o : node.options)
    for (const std::string& s : spellings(o)) out += (out.empty() ? "" : " ") + s;
  return out;
}

std::string joined_subcommands(const CommandNode& node) {
  std::string out;
  for (const CommandNode& sub : node.subcommands) out += (out.empty() ? "" : " ") + sub.name;
  return out;
}

/// The loop that bash and zsh share: walks the words before the cursor (`first`..`end`, read
/// through `word`) into $cmd, setting $skip after an option that takes a value.
std::string sh_command_walk(std::string_view first, std::string_view end, std::string_view word,
                            std::string_view open_paren, const CommandNode& root) {
  // The bounds differ by shell: bash counts words from 0 and zsh from 1, so the first word after
  // the program is 1 in bash and 2 in zsh.
  std::string s;
  s += "  local cmd= skip= i\n";
  s += "  # The command the words before the cursor select; an option's value is skipped.\n";
  s += "  for ((i = " + std::string(first) + "; i < " + std::string(end) + "; i++)); do\n";
  // Tested before the case, so that an option's value which happens to equal a subcommand's name
  // does not select it. If $skip is still set after the loop, the word at the cursor is itself
  // such a value.
  s += "    if [[ -n $skip ]]; then skip=; continue; fi\n";
  s += "    case \"$cmd|" + std::string(word) + "\" in\n";
  for (const WalkArm& arm : walk_arms(root))
    s += "      " + std::string(open_paren) + sh_pattern(arm.matches) + ") " +
         (arm.selects ? "cmd=" + sh_quote(*arm.selects) : "skip=1") + " ;;\n";
  s += "    esac\n";
  s += "  done\n";
  return s;
}

}  // namespace

std::span<const ValueHint> value_hints() { return kValueHints; }

std::string bash_completion(const CommandNode& root) {
  std::string fn = "_" + root.name;
  // Applies to the function name alone: a program my-tool gets _my_tool, while the complete line
  // at the end still registers my-tool.
  std::replace(fn.begin(), fn.end(), '-', '_');
  std::string s;
  s += "# bash completion for " + root.name + ", generated from its command table.\n\n";
  s += fn + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  s += sh_command_walk("1", "COMP_CWORD", "${COMP_WORDS[i]}", "", root);
  s += "  COMPREPLY=()\n";
  s += "  if [[ -n $skip ]]; then\n";
  s += "    case \"$cmd|$prev\" in\n";
  for (const CommandPathEntry& e : all_commands(root)) {
    const std::string& key = e.key;
    for (const CommandOption& o : e.node->options) {
      const ValueHint* h = o.takes_value ? hint_for(key, o) : nullptr;
      // An option without a hint gets no arm, so COMPREPLY stays empty for it, and the return
      // after the case keeps commands from being offered as its value.
      if (h == nullptr) continue;
      s += "      " + sh_pattern(option_matches(key, o)) + ")\n";
      // "filenames" makes readline treat the candidates as paths, for instance adding a slash to
      // directories. mapfile reads one candidate per line, so a path with spaces stays whole.
      if (h->files)
        s += "        compopt -o filenames 2>/dev/null\n"
             "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n";
      else
        s += "        mapfile -t COMPREPLY < <(compgen -W " + sh_quote(h->words) +
             " -- \"$cur\") ;;\n";
    }
  }
  s += "    esac\n";
  s += "    return 0\n";
  s += "  fi\n";
  s += "  local offered=\n";
  s += "  case \"$cmd\" in\n";
  for (const CommandPathEntry& e : all_commands(root)) {
    const std::string options = joined_spellings(*e.node);
    s += "    " + sh_quote(e.key) + ")";
    // A command without subcommands offers its options even before a '-' is typed, as there is
    // nothing else to complete.
    if (e.node->subcommands.empty())
      s += " offered=" + sh_quote(options) + " ;;\n";
    else
      s += "\n      if [[ $cur == -* ]]; then offered=" + sh_quote(options) +
           "; else offered=" + sh_quote(joined_subcommands(*e.node)) + "; fi ;;\n";
  }
  s += "  esac\n";
  s += "  mapfile -t COMPREPLY < <(compgen -W \"$offered\" -- \"$cur\")\n";
  s += "}\n";
  s += "complete -F " + fn + " " + root.name + "\n";
  return s;
}

std::string zsh_completion(const CommandNode& root) {
  const std::string fn = "_" + root.name;
  // _describe reads "name:description"; a colon in the name would need a backslash.
  auto entry = [](const std::string& name, const std::string& help) {
    return sh_quote(name + ":" + help);
  };
  std::string s;
  s += "#compdef " + root.name + "\n";
  s += "# zsh completion for " + root.name + ", generated from its command table.\n\n";
  s += fn + "() {\n";
  s += sh_command_walk("2", "CURRENT", "${words[i]}", "(", root);
  s += "  if [[ -n $skip ]]; then\n";
  s += "    case \"$cmd|${words[CURRENT-1]}\" in\n";
  for (const CommandPathEntry& e : all_commands(root)) {
    const std::string& key = e.key;
    for (const CommandOption& o : e.node->options) {
      const ValueHint* h = o.takes_value ? hint_for(key, o) : nullptr;
      if (h == nullptr) continue;
      s += "      (" + sh_pattern(option_matches(key, o)) + ")";
      if (h->files) {
        s += " _files ;;\n";
      } else {
        // The -- ends compadd's own options, so a value beginning with '-' would still be a
        // candidate. Here the words are quoted one by one, where bash takes the list as one
        // string.
        s += " compadd --";
        for (const std::string& w : split_words(h->words)) s += " " + sh_quote(w);
        s += " ;;\n";
      }
    }
  }
  s += "    esac\n";
  s += "    return\n";
  s += "  fi\n";
  s += "  local -a entries\n";
  s += "  case \"$cmd\" in\n";
  for (const CommandPathEntry& e : all_commands(root)) {
    std::string options;
    for (const CommandOption& o : e.node->options)
      for (const std::string& sp : spellings(o)) options += " " + entry(sp, o.help);
    std::string subcommands;
    for (const CommandNode& sub : e.node->subcommands)
      subcommands += " " + entry(sub.name, sub.about);
    // _describe takes the name of an array, not its contents, so entries is filled just before the
    // call.
    const std::string describe_options =
        "entries=(" + options + " ); _describe -t options option entries";
    s += "    (" + sh_quote(e.key) + ")\n";
    if (e.node->subcommands.empty()) {
      s += "      " + describe_options + " ;;\n";
    } else {
      s += "      if [[ $PREFIX == -* ]]; then\n";
      s += "        " + describe_options + "\n";
      s += "      else\n";
      s += "        entries=(" + subcommands + " ); _describe -t commands command entries\n";
      s += "      fi ;;\n";
    }
  }
  s += "  esac\n";
  s += "}\n\n";
  // zsh autoloads this file as the function's body, so the first completion only defines the
  // function; this call makes that first attempt give results too.
  s += fn + " \"$@\"\n";
  return s;
}

std::string fish_completion(const CommandNode& root) {
  std::string fn = "__" + root.name;
  std::replace(fn.begin(), fn.end(), '-', '_');
  const std::string prog = root.name;
  std::string s;
  s += "# fish completion for " + prog + ", generated from its command table.\n\n";
  s += "# Prints '@' and the command the words before the cursor select; an option's value is\n";
  s += "# skipped.\n";
  s += "function " + fn + "_command\n";
  // -opc gives the tokens before the cursor without the one being typed. The first is the
  // program's name, which the next line removes so that the walk starts at its arguments.
  s += "    set -l words (commandline -opc)\n";
  s += "    set -e words[1]\n";
  s += "    set -l cmd ''\n";
  s += "    set -l skip 0\n";
  s += "    for word in $words\n";
  s += "        if test $skip = 1\n";
  s += "            set skip 0\n";
  s += "            continue\n";
  s += "        end\n";
  s += "        switch \"$cmd|$word\"\n";
  for (const WalkArm& arm : walk_arms(root)) {
    s += "            case";
    for (const std::string& m : arm.matches) s += " " + fish_quote(m);
    s += arm.selects ? "\n                set cmd " + fish_quote(*arm.selects) + "\n"
                     : "\n                set skip 1\n";
  }
  s += "        end\n";
  s += "    end\n";
  // At the top level $cmd is empty; with the '@' the test in the next function still has a
  // non-empty left side.
  s += "    echo \"@$cmd\"\n";
  s += "end\n\n";
  s += "function " + fn + "_at\n";
  s += "    test (" + fn + "_command) = \"@$argv[1]\"\n";
  s += "end\n\n";
  // Turns file names off for the whole program; an option whose value is a path turns them on
  // again with -F below.
  s += "complete -c " + prog + " -f\n";
  for (const CommandPathEntry& e : all_commands(root)) {
    const std::string& key = e.key;
    // Quoted twice because fish stores the condition as a string and evaluates it later: the key
    // is one word inside that command, and the command one word of this line.
    const std::string at = "-n " + fish_quote(fn + "_at " + fish_quote(key));
    for (const CommandNode& sub : e.node->subcommands)
      s += "complete -c " + prog + " " + at + " -a " + fish_quote(sub.name) + " -d " +
           fish_quote(sub.about) + "\n";
    for (const CommandOption& o : e.node->options) {
      s += "complete -c " + prog + " " + at;
      for (const std::string& n : o.short_names) s += " -s " + fish_quote(n);
      for (const std::string& n : o.long_names) s += " -l " + fish_quote(n);
      // -r demands a value and -F offers files; -x demands a value without offering files. An
      // option without a hint gets a bare -x, so fish still knows that a value follows.
      if (o.takes_value) {
        const ValueHint* h = hint_for(key, o);
        if (h != nullptr && h->files)
          s += " -r -F";
        else if (h != nullptr)
          s += " -x -a " + fish_quote(h->words);
        else
          s += " -x";
      }
      s += " -d " + fish_quote(o.help) + "\n";
    }
  }
  return s;
}

}  // namespace larkdesk::cli
