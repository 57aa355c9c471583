/*
 * Implements the restart subcommand: the handler resolves this program's path, and runRestart asks
 * the platform's service manager to restart the installed daemon, failing early when no manager
 * exists or nothing is installed.
 */
#include "cmd/restart.h"

#include <fmt/ostream.h>

#include "cmd/commands.h"

namespace tovik::cmd {

Result<void> runRestart(const Streams& streams, const std::string& executable_path,
                        const service::ManagerFactory& new_manager) {
  std::unique_ptr<service::Manager> manager = new_manager(executable_path);
  if (manager == nullptr) return Error("当前平台不支持服务管理");
  if (!manager->IsInstalled()) return Error("服务未安装，请先运行 'tovik setup'");
  fmt::print(streams.out, "正在重启服务...\n");
  // Flushed so the progress line is visible while the restart blocks.
  streams.out.flush();
  if (auto restarted = manager->Restart(); !restarted) return Wrap(restarted.error(), "重启服务失败");
  fmt::print(streams.out, "服务已重启\n");
  return Ok();
}

void AddRestartCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "restart", "重启 tovik 服务", "重启 tovik 后台守护进程。");
  SetHandler(command, [](const std::vector<std::string>&) -> Result<void> {
    auto executable = service::ExecutablePath();
    if (!executable) return Wrap(executable.error(), "获取可执行文件路径失败");
    return runRestart(StandardStreams(), *executable);
  });
}

}  // namespace tovik::cmd
