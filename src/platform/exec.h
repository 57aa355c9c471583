#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace tovik::platform {

// The outcome of a finished child process. Both outputs are trimmed of
// leading and trailing white space. exit_code is 0 on success, the exit
// status when it ran and failed, -1 when a signal ended it, 1 when it could
// not start.
struct CommandResult {
  std::string stdout_text;
  std::string stderr_text;
  int exit_code = 0;
};

// How to run one program. Never through a shell.
struct CommandSpec {
  std::string name;  // looked up on PATH unless it holds a '/'
  std::vector<std::string> args;
  bool combine_output = false;  // standard error goes into stdout_text
  bool interactive = false;     // inherit the terminal: no capture, no input pipe
  bool raw_output = false;      // keep outputs untrimmed
  std::optional<std::string> input;  // data for standard input; else /dev/null
  std::optional<Duration> timeout;   // kill the child when it runs longer
  std::stop_token stop;              // kill the child when stop is requested
  // Environment changes over the inherited one; nullopt removes a variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// A finished run: the result, and the error when it failed ("exit status 3",
// "signal: killed", or the start error). The result is filled in either way.
struct CommandOutcome {
  CommandResult result;
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

// Runs a program and waits for it (or for its time limit or stop token).
CommandOutcome Run(const CommandSpec& command);

// Trimmed standard output; on failure the run error, followed by ": " and the
// trimmed standard error when there is any.
Result<std::string> RunCommand(const std::string& name, const std::vector<std::string>& args);

// Both outputs and the exit code; the error (unwrapped) beside the result.
CommandOutcome RunCommandWithOutput(const std::string& name, const std::vector<std::string>& args);

// Starts a program in a session of its own with standard streams on
// /dev/null and does not wait for it, so it outlives this process.
// Fails only when the program cannot be started.
Result<void> StartDetached(const std::string& name, const std::vector<std::string>& args);

// The executable `name` resolves to through PATH (or the path itself when it
// holds a '/'); Errc::kNotFound when there is none.
Result<std::string> LookPath(const std::string& name);

// True if `name` resolves to an executable.
bool CommandExists(const std::string& name);

}  // namespace tovik::platform
