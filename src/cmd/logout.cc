#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

Result<void> runLogout() { return Error("tovik logout 尚未实现"); }

}  // namespace

void AddLogoutCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "logout", "注销 tovik 登录",
                                 "注销当前用户的登录状态。\n\n此操作将：\n  • 清除本地存储的认证 Token\n  • 清除云端设备信息\n  • 停止后台守护进程");
  SetHandler(command, [](const std::vector<std::string>&) { return runLogout(); });
}

}  // namespace tovik::cmd
