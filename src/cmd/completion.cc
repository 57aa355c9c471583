/*
 * Builds shell completion scripts for bash, zsh and fish from the live command tree. Collect walks
 * the tree depth-first from the root and records one Node per visible command: its path, its
 * children with their short help, and its flag spellings. BashScript and FishScript turn that list
 * into a script that works out which command path the typed words reach, skipping flags, and then
 * offers that path's children and flags. The completion handler collects the tree when it runs and
 * picks the script by its first positional word; zsh gets the bash script loaded through
 * bashcompinit.
 */
#include <fmt/format.h>

#include <iostream>

#include "base/strings.h"
#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

// One visible command: its path below the root ("" for the root itself,
// "notify hook" deeper down), its children and its flags.
struct Node {
  std::string path;
  std::vector<std::pair<std::string, std::string>> children;  // name, short help
  std::vector<std::pair<std::string, std::string>> flags;     // "--name"/"-n", help
};

// Pre-order: a node is pushed before its children are collected, so the root comes first. For a
// root with "notify" holding "hook", paths come out as "", "notify", "notify hook". A child with
// an empty group is left out together with its whole subtree.
void Collect(const CLI::App* command, const std::string& path, std::vector<Node>& nodes) {
  Node node{path, {}, {}};
  for (const CLI::Option* o : command->get_options()) {
    for (const auto& name : o->get_lnames()) node.flags.emplace_back("--" + name, o->get_description());
    for (const auto& name : o->get_snames()) node.flags.emplace_back("-" + name, o->get_description());
  }
  std::vector<std::pair<const CLI::App*, std::string>> next;
  // The filtering overload of get_subcommands takes a non-const app, hence the cast; the filter
  // accepts every child, and the group test below does the selection.
  for (const CLI::App* child : const_cast<CLI::App*>(command)->get_subcommands([](CLI::App*) { return true; })) {
    if (child->get_group().empty()) continue;
    node.children.emplace_back(child->get_name(), child->get_description());
    next.emplace_back(child, path.empty() ? child->get_name() : path + " " + child->get_name());
  }
  nodes.push_back(node);
  for (const auto& [child, child_path] : next) Collect(child, child_path, nodes);
}

// Child names come before flags, all joined by single spaces into the word list that compgen
// offers.
std::string Words(const Node& node) {
  std::vector<std::string> words;
  for (const auto& [name, help] : node.children) words.push_back(name);
  for (const auto& [name, help] : node.flags) words.push_back(name);
  return Join(words, " ");
}

std::string BashScript(const std::vector<Node>& nodes) {
  std::string paths, cases;
  for (const Node& node : nodes) {
    // Each typed word extends the path only if the extended path is a known command, so "tovik
    // notify hook" moves path from "" to "notify" to "notify hook", while an unknown word leaves
    // path unchanged. The root is skipped because the path "" is never a candidate.
    if (!node.path.empty()) paths += fmt::format("      \"{}\") path=\"$candidate\" ;;\n", node.path);
    // The root's case is "", which matches when no typed word named a command.
    cases += fmt::format("    \"{}\") words=\"{}\" ;;\n", node.path, Words(node));
  }
  // Braces are doubled because this is an fmt format string; each becomes a single brace in the
  // script.
  return fmt::format(
      "# bash completion for tovik\n"
      "_tovik() {{\n"
      "  local cur=\"${{COMP_WORDS[COMP_CWORD]}}\" path=\"\" candidate words i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    [[ ${{COMP_WORDS[i]}} == -* ]] && continue\n"
      "    candidate=\"${{path:+$path }}${{COMP_WORDS[i]}}\"\n"
      "    case \"$candidate\" in\n{}"
      "    esac\n"
      "  done\n"
      "  case \"$path\" in\n{}"
      "  esac\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}}\n"
      "complete -F _tovik tovik\n",
      paths, cases);
}

// Wraps in single quotes and puts a backslash before each quote or backslash, so it's becomes
// 'it\'s'.
std::string FishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string FishScript(const std::vector<Node>& nodes) {
  std::string paths;
  for (const Node& node : nodes) {
    // The leading space separates each quoted path from $candidate in the contains call below.
    if (!node.path.empty()) paths += " " + FishQuote(node.path);
  }
  std::string out = fmt::format(
      "# fish completion for tovik\n"
      "function __tovik_path\n"
      "    set -l path ''\n"
      "    for word in (commandline -opc)[2..-1]\n"
      "        string match -q -- '-*' $word; and continue\n"
      "        set -l candidate (string trim -- \"$path $word\")\n"
      "        contains -- $candidate{}; and set path $candidate\n"
      "    end\n"
      "    echo $path\n"
      "end\n"
      "complete -c tovik -f\n",
      paths);
  for (const Node& node : nodes) {
    // The test is quoted once more so that fish receives it as a single -n argument.
    const std::string cond = fmt::format("test (__tovik_path) = {}", FishQuote(node.path));
    for (const auto& [name, help] : node.children) {
      out += fmt::format("complete -c tovik -n {} -a {} -d {}\n", FishQuote(cond), name, FishQuote(help));
    }
    for (const auto& [name, help] : node.flags) {
      // Long flags go to -l without "--", short ones to -s without "-", so "--fix" becomes "-l
      // fix".
      const bool is_long = name.starts_with("--");
      out += fmt::format("complete -c tovik -n {} -{} {} -d {}\n", FishQuote(cond), is_long ? "l" : "s",
                         name.substr(is_long ? 2 : 1), FishQuote(help));
    }
  }
  return out;
}

}  // namespace

void AddCompletionCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "completion [bash|zsh|fish]", "Generate the autocompletion script for the specified shell",
                                 "Generate the autocompletion script for tovik for the specified shell.\n\n"
                                 "  bash:  source <(tovik completion bash)\n"
                                 "  zsh:   source <(tovik completion zsh)\n"
                                 "  fish:  tovik completion fish | source");
  SetHandler(command, [root](const std::vector<std::string>& words) -> Result<void> {
    std::vector<Node> nodes;
    Collect(root, "", nodes);
    // With no word the shell is "", which reaches the error branch.
    const std::string shell = words.empty() ? "" : words.front();
    if (shell == "bash") {
      std::cout << BashScript(nodes);
    } else if (shell == "zsh") {
      std::cout << "#compdef tovik\nautoload -U +X bashcompinit && bashcompinit\n" << BashScript(nodes);
    } else if (shell == "fish") {
      std::cout << FishScript(nodes);
    } else {
      return Errorf("unsupported shell \"{}\": use bash, zsh or fish", shell);
    }
    return Ok();
  });
}

}  // namespace tovik::cmd
