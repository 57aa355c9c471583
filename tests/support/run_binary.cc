#include "support/run_binary.h"

namespace tovik::testing {

BinaryRun RunTovik(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                   const std::string& input) {
  platform::CommandSpec spec;
  spec.name = kTovikBinary;
  spec.args = args;
  spec.env = env;
  spec.input = input;
  spec.raw_output = true;
  spec.timeout = std::chrono::seconds(60);
  platform::CommandOutcome outcome = platform::Run(spec);
  return BinaryRun{outcome.result.stdout_text, outcome.result.stderr_text, outcome.result.exit_code};
}

}  // namespace tovik::testing
