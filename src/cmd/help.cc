#include <iostream>

#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {

void AddHelpCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "help [command]", "Help about any command",
                                 "Help provides help for any command in the application.\n"
                                 "Simply type tovik help [path to command] for full details.");
  SetHandler(command, [root](const std::vector<std::string>& words) -> Result<void> {
    const CLI::App* target = root;
    for (const std::string& word : words) {
      const CLI::App* next = nullptr;
      for (const CLI::App* child : const_cast<CLI::App*>(target)->get_subcommands([](CLI::App*) { return true; })) {
        if (child->get_name() == word) next = child;
      }
      if (next == nullptr) {
        std::cout << "Unknown help topic [`" << word << "`]\n" << FormatUsage(target);
        return Ok();
      }
      target = next;
    }
    std::cout << FormatHelp(target);
    return Ok();
  });
}

}  // namespace tovik::cmd
