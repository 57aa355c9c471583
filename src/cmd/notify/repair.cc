#include "cmd/command.h"
#include "cmd/notify/cmd.h"

namespace tovik::cmd::notify {
namespace {

Result<void> runRepair(const std::vector<std::string>&) { return Error("tovik notify repair 尚未实现"); }

}  // namespace

void AddRepairCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "repair", "修复通知钩子路径",
                                 "修复 AI 工具通知钩子的路径问题。\n\n当 tovik 二进制文件位置变更后，钩子配置中的路径可能失效。\n此命令会重新安装所有钩子，使用当前的 tovik 路径。");
  SetHandler(command, [](const std::vector<std::string>& args) { return runRepair(args); });
}

}  // namespace tovik::cmd::notify
