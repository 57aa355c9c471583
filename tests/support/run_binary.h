#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/exec.h"

namespace tovik::testing {

// The built tovik executable.
inline const char* kTovikBinary = TOVIK_BINARY_PATH;

struct BinaryRun {
  std::string out;
  std::string err;
  int status = 0;
};

// Runs the built binary with `args`, the current environment plus `env`,
// and `input` on standard input. Outputs are not trimmed.
BinaryRun RunTovik(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                   const std::string& input = "");

}  // namespace tovik::testing
