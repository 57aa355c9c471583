#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

Result<void> runUninstall() { return Error("tovik uninstall 尚未实现"); }

}  // namespace

void AddUninstallCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "uninstall", "卸载 tovik",
                                 "完全卸载 tovik，包括：\n\n  • 停止所有服务\n  • 清除配置文件\n  • 删除系统服务配置\n  • 清理通知钩子\n\n此操作不可撤销，请谨慎使用。");
  SetHandler(command, [](const std::vector<std::string>&) { return runUninstall(); });
}

}  // namespace tovik::cmd
