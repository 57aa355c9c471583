#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace tovik::cmd {

// Stores the build's version facts and sets the root's --version text.
void SetVersion(const std::string& version, const std::string& commit, const std::string& date);

// The whole command tree.
std::unique_ptr<CLI::App> NewRootCommand();

// Parses the arguments and runs the chosen handler. Returns the exit status:
// 0 on success or help, 1 on any failure (after the parser's error line and
// usage, and then the bare error text, on standard error).
int Execute(int argc, char** argv);

}  // namespace tovik::cmd
