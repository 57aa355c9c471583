/*
 * Prints a read-only report of notification settings. It shows the four switches from the config,
 * the tool and alert lists when they are not empty, each tool's hook state from the hook manager,
 * and whether a local notifier is available. Nothing is written back. Colour is applied only when
 * the streams allow it.
 */
#include <fmt/ostream.h>

#include "base/strings.h"
#include "base/term.h"
#include "cmd/command.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/handlers.h"
#include "config/loader.h"

namespace tovik::cmd::notify {
namespace {

// "已启用" in green, else "已禁用" in `off_color`.
std::string Switch(bool on, Color off_color, bool color) {
  // The off colour differs by row: red for the main switch and yellow for the switches below it.
  return on ? Colorize("已启用", Color::kGreen, color) : Colorize("已禁用", off_color, color);
}

}  // namespace

Result<void> runStatus(const Streams& streams, const tovik::notify::HookManager& hooks,
                       const tovik::notify::PlatformProbe& probe) {
  Result<config::Config> cfg = config::Load();
  if (!cfg) return Wrap(cfg.error(), "加载配置失败");
  const config::NotifyConfig& n = cfg->notify;
  std::ostream& out = streams.out;
  const bool color = streams.color;

  fmt::print(out, "通知功能状态\n============\n");
  fmt::print(out, "  总开关:      {}\n", Switch(n.enabled, Color::kRed, color));
  fmt::print(out, "  云端推送:    {}\n", Switch(n.cloud_push, Color::kYellow, color));
  fmt::print(out, "  本地通知:    {}\n", Switch(n.local_notification, Color::kYellow, color));
  fmt::print(out, "  声音提示:    {}\n", Switch(n.sound_enabled, Color::kYellow, color));
  // An empty list leaves out its whole line rather than printing a blank entry.
  if (!n.tools.empty()) fmt::print(out, "  已启用工具:  {}\n", FormatList(n.tools));
  if (!n.alerts.empty()) fmt::print(out, "  已启用事件:  {}\n", FormatList(n.alerts));

  fmt::print(out, "\n钩子安装状态:\n");
  for (const tovik::notify::HookStatus& status : hooks.GetStatus()) {
    if (status.installed) {
      // Installed hooks show their config file path; missing ones show only the tool name.
      fmt::print(out, "  {} {}\t{}\n", Colorize("✓", Color::kGreen, color), status.tool, status.config_path);
    } else {
      fmt::print(out, "  {} {}\t未安装\n", Colorize("✗", Color::kRed, color), status.tool);
    }
  }

  fmt::print(out, "\n通知器可用性:\n");
  // Availability comes from the probe passed in, so tests can supply a fixed platform; the handler
  // registered below passes none and gets the default.
  const bool available = tovik::notify::NewLocalNotifier(probe).IsAvailable();
  fmt::print(out, "  本地通知器:  {}\n",
             available ? Colorize("可用", Color::kGreen, color) : Colorize("不可用", Color::kRed, color));
  return Ok();
}

void AddStatusCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "status", "显示通知状态",
                                 "显示通知功能的当前状态。\n\n包括：\n  • 通知开关状态\n  • 本地通知可用性\n  • "
                                 "云端推送连接状态\n  • 已安装的钩子列表");
  SetHandler(command, [](const std::vector<std::string>&) {
    const Streams streams = StandardStreams();
    return runStatus(streams, tovik::notify::NewHookManager(streams.out));
  });
}

}  // namespace tovik::cmd::notify
