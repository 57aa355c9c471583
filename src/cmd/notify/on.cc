#include "cmd/command.h"
#include "cmd/notify/cmd.h"

namespace tovik::cmd::notify {
namespace {

Result<void> runOn(const std::vector<std::string>&) { return Error("tovik notify on 尚未实现"); }

}  // namespace

void AddOnCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "on", "启用通知功能",
                                 "启用 tovik 的通知功能。\n\n启用后，tovik 将：\n  • 接收云端推送的通知\n  • 在本地显示桌面通知\n  • 处理 AI 工具的钩子事件\n\n此命令会自动安装 AI 工具的钩子。");
  SetHandler(command, [](const std::vector<std::string>& args) { return runOn(args); });
}

}  // namespace tovik::cmd::notify
