/*
 * Reinstalls every tool's hooks and reports which tools went from missing to installed. Status is
 * read before and after the install and compared by position in the two lists, so the result
 * relies on GetStatus returning tools in the same order both times.
 */
#include <fmt/ostream.h>

#include "cmd/command.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/handlers.h"

namespace tovik::cmd::notify {

Result<void> runRepair(const Streams& streams, const tovik::notify::HookManager& hooks) {
  std::ostream& out = streams.out;
  fmt::print(out, "正在修复通知钩子...\n");
  const std::vector<tovik::notify::HookStatus> before = hooks.GetStatus();
  // A failure returns before the result table is printed.
  if (auto installed = hooks.Install(); !installed) return Wrap(installed.error(), "修复钩子失败");
  const std::vector<tovik::notify::HookStatus> after = hooks.GetStatus();

  fmt::print(out, "\n钩子修复结果:\n");
  for (size_t i = 0; i < after.size(); ++i) {
    const tovik::notify::HookStatus& now = after[i];
    fmt::print(out, "  {}: {}\n", now.tool, now.installed ? "✓ 已安装" : "✗ 未安装");
    // A tool with no entry in the earlier list counts as previously missing, so it is marked
    // repaired if it is installed now.
    const bool was_installed = i < before.size() && before[i].installed;
    if (!was_installed && now.installed) fmt::print(out, "    → 已修复\n");
  }
  fmt::print(out, "\n✓ 钩子修复完成\n");
  return Ok();
}

void AddRepairCommand(CLI::App* notify) {
  CLI::App* command =
      AddCommand(notify, "repair", "修复通知钩子路径",
                 "修复 AI 工具通知钩子的路径问题。\n\n当 tovik "
                 "二进制文件位置变更后，钩子配置中的路径可能失效。\n此命令会重新安装所有钩子，使用当前的 tovik 路径。");
  SetHandler(command, [](const std::vector<std::string>&) {
    const Streams streams = StandardStreams();
    return runRepair(streams, tovik::notify::NewHookManager(streams.out));
  });
}

}  // namespace tovik::cmd::notify
