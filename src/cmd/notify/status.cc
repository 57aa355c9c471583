#include "cmd/command.h"
#include "cmd/notify/cmd.h"

namespace tovik::cmd::notify {
namespace {

Result<void> runStatus(const std::vector<std::string>&) { return Error("tovik notify status 尚未实现"); }

}  // namespace

void AddStatusCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "status", "显示通知状态",
                                 "显示通知功能的当前状态。\n\n包括：\n  • 通知开关状态\n  • 本地通知可用性\n  • 云端推送连接状态\n  • 已安装的钩子列表");
  SetHandler(command, [](const std::vector<std::string>& args) { return runStatus(args); });
}

}  // namespace tovik::cmd::notify
