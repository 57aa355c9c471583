#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tovik::cmd {

// Where a command reads and writes; tests pass string streams.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool color = false;  // colour values on `out`
};
// Standard input, output and error; colour by the terminal rule.
Streams StandardStreams();

// Adds a command under `parent`. `use` is the command word optionally
// followed by an argument synopsis ("alerts [event...]").
CLI::App* AddCommand(CLI::App* parent, const std::string& use, const std::string& short_help,
                     const std::string& long_help);

// Records the use synopsis and help texts of a command made elsewhere (the root).
void Describe(CLI::App* command, const std::string& synopsis, const std::string& short_help,
              const std::string& long_help);

// Hides a command from its parent's command list; it still runs.
void Hide(CLI::App* command);

using Handler = std::function<Result<void>(const std::vector<std::string>& args)>;
// Makes a command runnable. Positional words reach the handler; the handler
// runs only when no subcommand of it was chosen. A handler's error is kept for
// the entry point.
void SetHandler(CLI::App* command, Handler handler);
// A command without a handler prints its help and succeeds.
void ShowHelpWhenRun(CLI::App* command);

// Adds a boolean flag ("--fix" or "-f,--force") bound to `value`.
CLI::Option* AddFlag(CLI::App* command, const std::string& names, bool& value, const std::string& help);
// Adds a text flag bound to `value`; its current value is the default.
CLI::Option* AddText(CLI::App* command, const std::string& names, std::string& value, const std::string& help);

// Help text of a command: long help (or short), a blank line, then usage.
std::string FormatHelp(const CLI::App* command);
// Usage block: use lines, commands, flags, global flags.
std::string FormatUsage(const CLI::App* command);
// "tovik notify hook" for that command.
std::string CommandPath(const CLI::App* command);

// The error a handler returned during the last parse, and its command.
struct HandlerFailure {
  const CLI::App* command = nullptr;
  std::optional<Error> error;
};
HandlerFailure& LastFailure();

}  // namespace tovik::cmd
