// larkdesk-docs TEMPLATE OUTDIR: writes the manual page and the bash, zsh and fish completion
// scripts of larkdesk-cli into OUTDIR, all from the program's own command table. Run by the
// build; exits 1 with a message on standard error when a file cannot be read or written.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "command_line.hpp"
#include "command_tree.hpp"
#include "man_page.hpp"
#include "shell_completion.hpp"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "larkdesk-docs: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: larkdesk-docs TEMPLATE OUTDIR\n";
    return 2;
  }
  const std::string dir = argv[2];
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream page_template;
  if (!in.is_open() || !(page_template << in.rdbuf())) {
    std::cerr << "larkdesk-docs: cannot read " << argv[1] << "\n";
    return 1;
  }

  const larkdesk::cli::CommandLine command_line;
  const larkdesk::cli::CommandNode root = larkdesk::cli::command_tree(command_line.app());
  auto page = larkdesk::cli::man_page(page_template.str(), root, larkdesk::cli::kVersionLine);
  if (!page) {
    std::cerr << "larkdesk-docs: " << page.error().to_string() << "\n";
    return 1;
  }
  const std::string& name = root.name;
  bool ok = write_file(dir + "/" + name + ".1", *page);
  ok = write_file(dir + "/" + name + ".bash", larkdesk::cli::bash_completion(root)) && ok;
  ok = write_file(dir + "/_" + name, larkdesk::cli::zsh_completion(root)) && ok;
  ok = write_file(dir + "/" + name + ".fish", larkdesk::cli::fish_completion(root)) && ok;
  return ok ? 0 : 1;
}
