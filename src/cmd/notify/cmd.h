#pragma once

#include <CLI/CLI.hpp>

namespace tovik::cmd::notify {

// Adds the notify family (with hook) under the root.
void AddNotifyCommand(CLI::App* root);

// Each adds one subcommand under `notify`.
void AddAlertsCommand(CLI::App* notify);
void AddOffCommand(CLI::App* notify);
void AddOnCommand(CLI::App* notify);
void AddRepairCommand(CLI::App* notify);
void AddStatusCommand(CLI::App* notify);
void AddTestCommand(CLI::App* notify);
void AddHookCommand(CLI::App* notify);

}  // namespace tovik::cmd::notify
