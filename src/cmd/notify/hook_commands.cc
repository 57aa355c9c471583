/*
 * Handlers for `notify hook install`, `uninstall` and `list`. Install and uninstall always act on
 * every tool the manager handles. The optional argument only changes the wording, and only its
 * first word is used: `install claude codex` installs everywhere but names only claude. List reads
 * the status once and prints it twice, first each tool's state and then its config path.
 */
#include <fmt/ostream.h>

#include "cmd/notify/handlers.h"

namespace tovik::cmd::notify {

Result<void> runHookInstall(const std::vector<std::string>& args, const Streams& streams,
                            const tovik::notify::HookManager& hooks) {
  if (!args.empty()) {
    fmt::print(streams.out, "正在安装钩子到 {}...\n", args.front());
  } else {
    fmt::print(streams.out, "正在安装钩子到所有 AI 工具...\n");
  }
  // A failure returns before the success line, so the user sees the starting line followed by the
  // wrapped error.
  if (auto installed = hooks.Install(); !installed) return Wrap(installed.error(), "安装钩子失败");
  if (!args.empty()) {
    fmt::print(streams.out, "✓ 已安装钩子到 {}\n", args.front());
  } else {
    fmt::print(streams.out, "✓ 钩子安装完成\n");
  }
  return Ok();
}

Result<void> runHookUninstall(const std::vector<std::string>& args, const Streams& streams,
                              const tovik::notify::HookManager& hooks) {
  if (!args.empty()) {
    fmt::print(streams.out, "正在从 {} 移除钩子...\n", args.front());
  } else {
    fmt::print(streams.out, "正在从所有 AI 工具移除钩子...\n");
  }
  if (auto removed = hooks.Uninstall(); !removed) return Wrap(removed.error(), "移除钩子失败");
  if (!args.empty()) {
    fmt::print(streams.out, "✓ 已从 {} 移除钩子\n", args.front());
  } else {
    fmt::print(streams.out, "✓ 钩子已移除\n");
  }
  return Ok();
}

Result<void> runHookList(const Streams& streams, const tovik::notify::HookManager& hooks) {
  // Read once, so both listings below show the same snapshot in the same tool order.
  const std::vector<tovik::notify::HookStatus> statuses = hooks.GetStatus();
  fmt::print(streams.out, "AI 工具钩子状态:\n\n");
  for (const tovik::notify::HookStatus& status : statuses) {
    if (status.installed) {
      fmt::print(streams.out, "  ✓ {}\t已安装\n", status.tool);
    } else {
      fmt::print(streams.out, "  ✗ {}\t未安装\n", status.tool);
    }
  }
  fmt::print(streams.out, "\n配置文件位置:\n");
  for (const tovik::notify::HookStatus& status : statuses) {
    fmt::print(streams.out, "  {}: {}\n", status.tool, status.config_path);
  }
  return Ok();
}

}  // namespace tovik::cmd::notify
