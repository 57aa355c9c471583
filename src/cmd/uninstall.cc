/*
 * Implements the uninstall command: after a y or yes answer it stops and removes the background
 * service, removes the notification hooks, deletes the configuration directory and then tells the
 * user to delete the executable by hand. A failed removal step is printed as a warning and the
 * next step still runs, so runUninstall returns Ok on every path. Only the command handler can
 * fail, when the executable path cannot be found.
 */
#include "cmd/uninstall.h"

#include <fmt/ostream.h>

#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/line_reader.h"
#include "config/loader.h"
// Angle brackets: a quoted include would find cmd/notify/hook.h beside this file.
#include <notify/hook.h>

namespace tovik::cmd {
namespace {

// Only y or yes, in any case and trimmed, confirms.
bool confirmed(const Streams& streams) {
  LineReader reader(streams.in);
  // An empty answer, or any other word such as "no" or "yes please", declines.
  const std::string word = ToLower(AskText(streams.out, reader, "确定要卸载 tovik 吗？此操作不可恢复。[y/N]: "));
  return word == "y" || word == "yes";
}

}  // namespace

Result<void> runUninstall(const Streams& streams, const std::string& executable_path,
                          const service::ManagerFactory& new_manager) {
  if (!confirmed(streams)) {
    fmt::print(streams.out, "已取消\n");
    return Ok();
  }

  fmt::print(streams.out, "正在卸载系统服务...\n");
  // A null manager, or one that reports the service is not installed, skips both steps without a
  // message. Stop and Uninstall each run whether or not the other one failed.
  if (std::unique_ptr<service::Manager> manager = new_manager(executable_path);
      manager != nullptr && manager->IsInstalled()) {
    if (auto stopped = manager->Stop(); !stopped) {
      fmt::print(streams.out, "警告: 停止服务失败: {}\n", stopped.error().message());
    }
    if (auto removed = manager->Uninstall(); !removed) {
      fmt::print(streams.out, "警告: 卸载服务失败: {}\n", removed.error().message());
    }
  }

  fmt::print(streams.out, "正在移除通知钩子...\n");
  if (auto hooks = tovik::notify::HookManager(executable_path, &streams.out).Uninstall(); !hooks) {
    fmt::print(streams.out, "警告: 移除通知钩子失败: {}\n", hooks.error().message());
  }

  fmt::print(streams.out, "正在删除配置文件...\n");
  if (auto deleted = config::DeleteConfigDir(); !deleted) {
    // Out is flushed first so the warning on err comes after the progress lines already written,
    // when both streams reach the same terminal.
    streams.out.flush();
    fmt::print(streams.err, "警告: 删除配置目录失败: {}\n", deleted.error().message());
  }

  fmt::print(streams.out, "✓ tovik 已卸载\n");
  fmt::print(streams.out, "\n注意: 二进制文件需要手动删除:\n");
  fmt::print(streams.out, "  rm {}\n", executable_path);
  return Ok();
}

void AddUninstallCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "uninstall", "卸载 tovik",
                                 "完全卸载 tovik，包括：\n\n  • 停止所有服务\n  • 清除配置文件\n  • 删除系统服务配置\n "
                                 " • 清理通知钩子\n\n此操作不可撤销，请谨慎使用。");
  SetHandler(command, [](const std::vector<std::string>&) -> Result<void> {
    auto executable = service::ExecutablePath();
    if (!executable) return Wrap(executable.error(), "获取可执行文件路径失败");
    // The manager factory is left at its default, service::NewManager.
    return runUninstall(StandardStreams(), *executable);
  });
}

}  // namespace tovik::cmd
