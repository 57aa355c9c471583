#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

Result<void> runLogin() { return Error("tovik login 尚未实现"); }

}  // namespace

void AddLoginCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "login", "登录 Marlu 账号",
                                 "通过 OAuth 登录 Marlu 账号。\n\n此命令将：\n  • 启动 OAuth 登录流程\n  • 获取并保存认证 Token\n\n如果已完成初始化，设备信息将由心跳服务自动上报。\n新用户建议先运行 'tovik setup' 完成首次初始化。");
  SetHandler(command, [](const std::vector<std::string>&) { return runLogin(); });
}

}  // namespace tovik::cmd
