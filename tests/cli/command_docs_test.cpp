// The manual page and the shell completions the build writes (packaging/) against the parser's
// own table: every command, option and argument the parser accepts must be in each of them.
// The table is walked here directly through CLI11, not through command_tree, so a fault of the
// walker shows as well as a stale or incomplete file.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "man_page.hpp"
#include "shell_completion.hpp"
#include "support/temp_dir.hpp"

// A namespace of its own: this file is compiled in one batch with other test files.
namespace larkdesk::cli::docs_test {
namespace {

using larkdesk::testing::read_text;

// The path lies in the build directory compiled in as LARKDESK_BINARY_DIR. Callers paste it
// between single quotes in shell scripts, so it must hold no single quote.
std::string docs_file(const std::string& name) {
  return std::string(LARKDESK_BINARY_DIR) + "/packaging/" + name;
}

/// One command as the parser declares it.
struct ParserCommand {
  std::vector<std::string> path;       ///< words below the program
  std::vector<std::string> spellings;  ///< "-c", "--config", ...
  std::vector<std::string> takes_value;
  std::vector<std::string> help_flag;  ///< the spellings of the parser's help flag
  std::vector<std::string> arguments;  ///< positional names
  std::vector<std::string> subcommands;
  // Joins the path with single spaces: {"locate", "request"} gives `locate request` and the
  // program itself gives an empty string. The page's markers, the zsh arms, the fish conditions
  // and the value hints are looked up by this form, so the separator must match theirs.
  std::string key() const {
    std::string k;
    for (const std::string& w : path) k += (k.empty() ? "" : " ") + w;
    return k;
  }
};

// Appends a command before its subcommands, depth first. `path` is one scratch vector shared by
// the recursion: each level pushes a name, recurses and pops it, so the caller finds it unchanged
// on return.
void walk(const CLI::App& app, std::vector<std::string>& path, std::vector<ParserCommand>& out) {
  ParserCommand c;
  c.path = path;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional()) {
      c.arguments.push_back(opt->get_name(true));
      continue;
    }
    for (const std::string& s : opt->get_snames()) {
      c.spellings.push_back("-" + s);
      if (opt == app.get_help_ptr()) c.help_flag.push_back("-" + s);
      if (opt->get_items_expected_max() > 0) c.takes_value.push_back("-" + s);
    }
    for (const std::string& l : opt->get_lnames()) {
      c.spellings.push_back("--" + l);
      if (opt == app.get_help_ptr()) c.help_flag.push_back("--" + l);
      if (opt->get_items_expected_max() > 0) c.takes_value.push_back("--" + l);
    }
  }
  // Without a filter CLI11 returns the subcommands met in a parse, and nothing has been parsed
  // here; the filter that accepts all yields the declared ones.
  std::vector<const CLI::App*> subs = app.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : subs) c.subcommands.push_back(sub->get_name());
  out.push_back(c);
  for (const CLI::App* sub : subs) {
    path.push_back(sub->get_name());
    walk(*sub, path, out);
    path.pop_back();
  }
}

std::vector<ParserCommand> parser_commands() {
  const CommandLine command_line;
  std::vector<ParserCommand> out;
  std::vector<std::string> path;
  walk(command_line.app(), path, out);
  return out;
}

/// The text from `start` to the first of `ends` after it ("" when `start` is missing).
std::string section(const std::string& text, const std::string& start,
                    const std::vector<std::string>& ends) {
  size_t from = text.find(start);
  if (from == std::string::npos) return "";
  size_t to = text.size();
  // The search starts past `start`, because `.SH OPTIONS` itself contains the end mark `.SH `. A
  // missing end gives npos, the largest size_t, which std::min passes over, so the section then
  // runs to the end of the text.
  for (const std::string& e : ends) to = std::min(to, text.find(e, from + start.size()));
  return text.substr(from, to - from);
}

struct ShellRun {
  // Stays -1 when the shell could not be started or did not exit by itself, so no expected exit
  // status matches it.
  int status = -1;
  std::string out;
};

/// Runs `script` with `shell` (a command line naming the interpreter) and collects its
/// standard output.
ShellRun run_script(const std::string& shell, const std::string& script) {
  larkdesk::testing::TempDir dir;
  larkdesk::testing::write_text(dir / "script", script);
  ShellRun r;
  // `shell` is left unquoted so that its options split into words. The pipe carries standard
  // output alone; a script that wants its errors checked redirects them itself.
  FILE* p = ::popen((shell + " " + (dir / "script").string()).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  // Reads to the end before pclose: closing the pipe early could kill a shell that is still
  // writing.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Empty lines are dropped because bash's printf writes one for an empty COMPREPLY, which must
// compare equal to no offers. Duplicates are kept, so a word offered twice does not equal a list
// naming it once.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) out.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

enum class Shell { Bash, Zsh, Fish };

/// What a shell's completion offers for the words after the program, the last one being the
/// word under the cursor. zsh's completion system only runs inside an interactive line editor:
/// there its offering functions are replaced by ones that print the offers matching the word.
ShellRun offers(Shell shell, const std::vector<std::string>& words) {
  // Single quotes keep an empty last word as a word, which is how a cursor after a space is
  // expressed; a word must hold no single quote itself.
  std::string quoted;
  for (const std::string& w : words) quoted += " '" + w + "'";
  // The program sits at index 0 of COMP_WORDS, so the count of words after it is the index of the
  // last one: `locate re` gives COMP_CWORD=2.
  const std::string count = std::to_string(words.size());
  switch (shell) {
    case Shell::Bash:
      // Calls the completion function directly, without a terminal. Status 3 means that the file
      // did not load, 4 that the function failed.
      return run_script("bash --norc --noprofile",
                        "source '" + docs_file("larkdesk-cli.bash") + "' || exit 3\n" +
                            "COMP_WORDS=(larkdesk-cli" + quoted + ")\nCOMP_CWORD=" + count +
                            "\n_larkdesk_cli || exit 4\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    case Shell::Zsh:
      // The replaced _describe takes its fourth argument as the name of an array of name:help
      // entries and prints the part before the first colon. zsh arrays start at 1 and `words`
      // includes the program, so CURRENT equals the array's length.
      return run_script(
          "zsh -f",
          "_describe() { local e; for e in \"${(@P)4}\"; do e=${e%%:*}; "
          "[[ $e == ${PREFIX}* ]] && print -r -- $e; done; return 0; }\n"
          "compadd() { shift; local w; for w; do [[ $w == ${PREFIX}* ]] && print -r -- $w; done; "
          "return 0; }\n"
          "_files() { print -r -- '<files>'; }\n"
          "source '" +
              docs_file("_larkdesk-cli") + "' >/dev/null || exit 3\n" + "words=(larkdesk-cli" +
              quoted + ")\nCURRENT=${#words}\nPREFIX=${words[CURRENT]}\n" + "_larkdesk-cli\n");
    // fish gets the line as text: an empty last word leaves a trailing space, which asks for a
    // fresh word. The words are not quoted, so they must hold no spaces or quotes. cut drops the
    // description fish prints after a tab.
    case Shell::Fish: {
      std::string line = "larkdesk-cli";
      for (const std::string& w : words) line += " " + w;
      return run_script("fish --no-config", "source '" + docs_file("larkdesk-cli.fish") +
                                                "'; or exit 3\n" + "complete -C '" + line +
                                                "' | cut -f1\n");
    }
  }
  return {};
}

TEST(CommandDocs, ManPageHoldsEveryCommandOptionAndArgument) {
  const std::string page = read_text(docs_file("larkdesk-cli.1"));
  ASSERT_FALSE(page.empty());
  for (const ParserCommand& c : parser_commands()) {
    SCOPED_TRACE(c.key());
    // The top-level options are the page's OPTIONS section; each command has its own entry.
    const std::string text = c.path.empty() ? section(page, ".SH OPTIONS", {".SH "})
                                            : section(page, ".\\\" larkdesk-cli " + c.key() + "\n",
                                                      {".\\\" larkdesk-cli ", ".SH "});
    // An empty section means that the marker line is missing. The marker ends in a newline so that
    // `locate` does not match the entry of `locate request`.
    ASSERT_FALSE(text.empty());
    // The help flag is every command's: the page gives it once, among the top-level options.
    for (const std::string& s : c.spellings) {
      const bool once = !c.path.empty() && std::count(c.help_flag.begin(), c.help_flag.end(), s);
      if (once) continue;
      // The page holds escaped text, so `--from` is sought as `\-\-from`. The font marks on both
      // sides pin the whole word: `-c` cannot pass on the strength of `--config`.
      EXPECT_NE(text.find("\\fB" + roff_text(s) + "\\fR"), std::string::npos) << s;
    }
    for (const std::string& a : c.arguments)
      EXPECT_NE(text.find("\\fI" + roff_text(a) + "\\fR"), std::string::npos) << a;
  }
  for (const char* placeholder : {"@VERSION@", "@NAME@", "@SYNOPSIS@", "@OPTIONS@", "@COMMANDS@"})
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
}

TEST(CommandDocs, BashCompletionOffersEveryCommandAndOption) {
  for (const ParserCommand& c : parser_commands()) {
    SCOPED_TRACE(c.key());
    // A lone dash asks for the options, and the sorted lists must be equal, so a leftover option
    // fails as a missing one does.
    std::vector<std::string> words = c.path;
    words.push_back("-");
    ShellRun options = offers(Shell::Bash, words);
    ASSERT_EQ(options.status, 0);
    EXPECT_EQ(sorted_lines(options.out), sorted(c.spellings));
    if (c.subcommands.empty()) continue;
    words.back() = "";
    ShellRun subcommands = offers(Shell::Bash, words);
    ASSERT_EQ(subcommands.status, 0);
    EXPECT_EQ(sorted_lines(subcommands.out), sorted(c.subcommands));
  }
}

TEST(CommandDocs, ZshAndFishCompletionsHoldEveryCommandAndOption) {
  const std::string zsh = read_text(docs_file("_larkdesk-cli"));
  const std::string fish = read_text(docs_file("larkdesk-cli.fish"));
  // zsh finds completion files by a #compdef tag on the first line, so the tag must open the file.
  ASSERT_EQ(zsh.rfind("#compdef larkdesk-cli\n", 0), 0u);
  for (const ParserCommand& c : parser_commands()) {
    SCOPED_TRACE(c.key());
    // zsh: the command's arm of the offering case lists "name:help" entries.
    const std::string arm = section(zsh, "\n    ('" + c.key() + "')\n", {"\n    (", "\n  esac"});
    ASSERT_FALSE(arm.empty());
    for (const std::string& s : c.spellings)
      EXPECT_NE(arm.find("'" + s + ":"), std::string::npos) << s;
    for (const std::string& s : c.subcommands)
      EXPECT_NE(arm.find("'" + s + ":"), std::string::npos) << s;
    // fish: one `complete` line per option and subcommand, under the command's condition.
    const std::string at = "-n '__larkdesk_cli_at \\'" + c.key() + "\\''";
    std::string lines;
    // Gathers the tail of each line that carries the command's condition. The condition's closing
    // quote keeps `locate` apart from `locate request`.
    for (size_t from = fish.find(at); from != std::string::npos; from = fish.find(at, from + 1))
      lines += fish.substr(from, fish.find('\n', from) - from) + "\n";
    for (const std::string& s : c.spellings) {
      const std::string flag =
          s.starts_with("--") ? " -l '" + s.substr(2) + "'" : " -s '" + s.substr(1) + "'";
      EXPECT_NE(lines.find(flag), std::string::npos) << s;
    }
    for (const std::string& s : c.subcommands)
      EXPECT_NE(lines.find(" -a '" + s + "'"), std::string::npos) << s;
  }
}

TEST(CommandDocs, ValueHintsNameOptionsThatTakeAValue) {
  const std::vector<ParserCommand> commands = parser_commands();
  for (const ValueHint& h : value_hints()) {
    SCOPED_TRACE(std::string(h.command) + " --" + std::string(h.option));
    // A hint names its command in key() form and its option without dashes. One left behind after
    // an option is renamed or turned into a flag fails here.
    auto c = std::find_if(commands.begin(), commands.end(),
                          [&](const ParserCommand& p) { return p.key() == h.command; });
    ASSERT_NE(c, commands.end());
    EXPECT_NE(std::find(c->takes_value.begin(), c->takes_value.end(), "--" + std::string(h.option)),
              c->takes_value.end());
  }
}

TEST(BashCompletion, LoadsAndRegistersTheProgram) {
  ShellRun r = run_script("bash --norc --noprofile", "source '" + docs_file("larkdesk-cli.bash") +
                                                         "' && complete -p larkdesk-cli\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "complete -F _larkdesk_cli larkdesk-cli\n");
}

TEST(ShellCompletion, OffersWhatTheWordsBeforeTheCursorAllow) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> offers;
  };
  // In `a value is not a command`, `status` is the value of -c, so `po` still completes at the top
  // level to `positions`.
  const Case cases[] = {
      {"command prefix", {"lo"}, {"locate", "lookup"}},
      {"broker values", {"-b", ""}, {"dxtrade", "ibkr"}},
      {"a value is not a command", {"-c", "status", "po"}, {"positions"}},
      {"long option then command", {"--broker", "ibkr", "ord"}, {"order-history", "orders"}},
      {"output formats", {"order-history", "-o", "c"}, {"csv"}},
      {"nested command", {"locate", "re"}, {"request"}},
      {"options of a nested command", {"locate", "request", "--d"}, {"--destination"}},
      {"options stay with their command", {"status", "--c"}, {}},
      {"after an argument", {"lookup", "AAPL", "--h"}, {"--help"}},
      {"value without a list", {"order-history", "-a", ""}, {}},
  };
  const std::pair<Shell, const char*> shells[] = {
      {Shell::Bash, "bash"}, {Shell::Zsh, "zsh"}, {Shell::Fish, "fish"}};
  for (const auto& [shell, name] : shells) {
    SCOPED_TRACE(name);
    // bash is always there; zsh and fish come with scripts/setup.sh.
    if (!have_program(name)) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << name << " is not installed (scripts/setup.sh)";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ShellRun r = offers(shell, c.words);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(sorted_lines(r.out), sorted(c.offers));
    }
  }
}

TEST(BashCompletion, ConfigValueCompletesPaths) {
  larkdesk::testing::TempDir dir;
  larkdesk::testing::write_text(dir / "my config.toml", "");
  ShellRun r = offers(Shell::Bash, {"--config", (dir / "my c").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (dir / "my config.toml").string() + "\n");
}

TEST(ManPage, RendersWithoutWarnings) {
  ASSERT_TRUE(have_program("groff")) << "groff is not installed (scripts/setup.sh)";
  // -ww turns on groff's warnings, -z drops the rendered text, and 2>&1 moves the messages to the
  // collected output, so empty output means no warnings.
  ShellRun r =
      run_script("bash", "groff -man -Tutf8 -ww -z '" + docs_file("larkdesk-cli.1") + "' 2>&1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(ManPage, FailsWhenTheTemplateLacksAPlaceholder) {
  CommandNode root;
  root.name = "prog";
  auto page = man_page("@VERSION@ @NAME@ @SYNOPSIS@ @OPTIONS@", root, "1.0");
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().to_string(), "IO error: the manual page template has no @COMMANDS@");
}

TEST(ManPage, EscapesRunningText) {
  struct Case {
    const char* text;
    const char* roff;
  };
  // A dot or an apostrophe at the start of a line makes roff read it as a request, so `\&` goes
  // before it, also after an inner newline; in mid-line both stay as they are. A backslash becomes
  // `\e`.
  const Case cases[] = {
      {"--from", "\\-\\-from"},      {"a\\b", "a\\eb"},
      {".start", "\\&.start"},       {"'quoted' text", "\\&'quoted' text"},
      {"one\n.two", "one\n\\&.two"}, {"mid.dle 'x'", "mid.dle 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(roff_text(c.text), c.roff);
  }
}

}  // namespace
}  // namespace larkdesk::cli::docs_test
