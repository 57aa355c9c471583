/*
 * Serves `tovik help`: runHelp follows the words down the command tree from the root and prints
 * the help of the command reached, or the usage of the last matched command when a word names no
 * child.
 */
#include <iostream>

#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {

void runHelp(const CLI::App* root, const std::vector<std::string>& words) {
  const CLI::App* target = root;
  for (const std::string& word : words) {
    // Flag-like words are skipped, so "help -x doctor" still reaches doctor.
    if (word.starts_with("-")) continue;
    const CLI::App* next = nullptr;
    for (const CLI::App* child : const_cast<CLI::App*>(target)->get_subcommands([](CLI::App*) { return true; })) {
      // There is no break, so the last child with that name is taken.
      if (child->get_name() == word) next = child;
    }
    if (next == nullptr) {
      // An unknown topic is reported on standard output and the handler still succeeds.
      std::cout << "Unknown help topic [`" << word << "`]\n" << FormatUsage(target);
      return;
    }
    target = next;
  }
  std::cout << FormatHelp(target);
}

void AddHelpCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "help [command]", "Help about any command",
                                 "Help provides help for any command in the application.\n"
                                 "Simply type tovik help [path to command] for full details.");
  SetHandler(command, [root](const std::vector<std::string>& words) -> Result<void> {
    runHelp(root, words);
    return Ok();
  });
}

}  // namespace tovik::cmd
