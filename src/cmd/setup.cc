#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

struct Options {
  bool force = false;
};

Options options;

Result<void> runSetup() { return Error("tovik setup 尚未实现"); }

}  // namespace

void AddSetupCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "setup", "首次初始化 Marlu PC 端",
                                 "首次初始化 Marlu PC 端，完成以下步骤：\n\n  1. 检查环境（Tailscale、sudo 权限）\n  2. OAuth 登录\n  3. 上报设备信息到云端\n  4. 安装 mosh（弱网 SSH 服务端）\n  5. 安装系统服务（可选）\n  6. 配置通知（可选）\n\n如果检测到部分初始化，将提示您从断点处继续。\n使用 --force 可强制重新执行所有步骤。");
  AddFlag(command, "-f,--force", options.force, "强制重新执行所有步骤（忽略已有配置）");
  SetHandler(command, [](const std::vector<std::string>&) { return runSetup(); });
}

}  // namespace tovik::cmd
