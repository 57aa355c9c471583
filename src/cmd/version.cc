/*
 * Registers the version command, which prints the build's version information to standard output,
 * in the verbose form when -v or --verbose is given.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/commands.h"
#include "version/version.h"

namespace tovik::cmd {
namespace {

// Written by the -v/--verbose flag binding and read when the handler runs.
bool verbose = false;

}  // namespace

void AddVersionCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "version", "显示版本信息",
                                 "显示 tovik 的版本信息。使用 -v 标志查看详细信息（提交哈希和构建时间）。");
  AddFlag(command, "-v,--verbose", verbose, "显示详细的版本信息（提交哈希和构建时间）");
  SetHandler(command, [](const std::vector<std::string>&) -> Result<void> {
    const auto& info = version::Get();
    fmt::print("{}\n", verbose ? info.Verbose() : info.String());
    return Ok();
  });
}

}  // namespace tovik::cmd
