#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tovik::cmd {

// Each adds one top-level command (and its flags) under the root.
void AddDaemonCommand(CLI::App* root);
void AddDoctorCommand(CLI::App* root);
void AddLoginCommand(CLI::App* root);
void AddLogoutCommand(CLI::App* root);
void AddRestartCommand(CLI::App* root);
void AddSetupCommand(CLI::App* root);
void AddStatusCommand(CLI::App* root);
void AddUninstallCommand(CLI::App* root);
void AddUpdateCommand(CLI::App* root);
void AddVersionCommand(CLI::App* root);
void AddHelpCommand(CLI::App* root);
void AddCompletionCommand(CLI::App* root);

// Prints the help of the command named by `words` (a path from the root).
void runHelp(const CLI::App* root, const std::vector<std::string>& words);

}  // namespace tovik::cmd
