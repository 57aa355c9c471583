/*
 * Runs the built tovik binary through platform::Run with the given arguments, added environment
 * and standard input, kills it after 60 seconds, and returns its untrimmed output and exit code.
 */
#include "support/run_binary.h"

namespace tovik::testing {

BinaryRun RunTovik(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                   const std::string& input) {
  platform::CommandSpec command;
  command.name = kTovikBinary;
  command.args = args;
  command.env = env;
  command.input = input;
  command.raw_output = true;
  command.timeout = std::chrono::seconds(60);
  platform::CommandOutcome outcome = platform::Run(command);
  return BinaryRun{outcome.result.stdout_text, outcome.result.stderr_text, outcome.result.exit_code};
}

}  // namespace tovik::testing
