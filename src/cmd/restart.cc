#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

Result<void> runRestart() { return Error("tovik restart 尚未实现"); }

}  // namespace

void AddRestartCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "restart", "重启 tovik 服务",
                                 "重启 tovik 后台守护进程。");
  SetHandler(command, [](const std::vector<std::string>&) { return runRestart(); });
}

}  // namespace tovik::cmd
