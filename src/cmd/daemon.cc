#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

Result<void> runDaemon() { return Error("tovik daemon 尚未实现"); }

}  // namespace

void AddDaemonCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "daemon", "启动后台守护进程",
                                 "启动 tovik 后台守护进程。\n\n此命令由 systemd/launchd 自动调用，用户无需手动执行。\n守护进程负责：\n- 定时心跳上报（每 5 分钟）\n- IP 自动同步到云端\n- SSH 公钥接收服务\n");
  Hide(command);
  SetHandler(command, [](const std::vector<std::string>&) { return runDaemon(); });
}

}  // namespace tovik::cmd
