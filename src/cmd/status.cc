#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

Result<void> runStatus() { return Error("tovik status 尚未实现"); }

}  // namespace

void AddStatusCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "status", "显示 tovik 运行状态",
                                 "显示 tovik 当前运行状态，包括：\n\n  • 登录状态和用户信息\n  • 心跳上报状态\n  • mosh 安装状态\n  • 系统服务状态\n  • 通知服务状态");
  SetHandler(command, [](const std::vector<std::string>&) { return runStatus(); });
}

}  // namespace tovik::cmd
