/*
 * Turns notifications on. It sets the main, cloud-push and local switches, saves the config, and
 * then installs the hooks. A hook failure only prints a warning, so the command reports success
 * even when no tool received a hook. sound_enabled and the tool and alert lists are left as they
 * were.
 */
#include <fmt/ostream.h>

#include "cmd/command.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/handlers.h"
#include "config/loader.h"

namespace tovik::cmd::notify {

Result<void> runOn(const Streams& streams, const tovik::notify::HookManager& hooks) {
  Result<config::Config> cfg = config::Load();
  if (!cfg) return Wrap(cfg.error(), "加载配置失败");
  cfg->notify.enabled = true;
  cfg->notify.cloud_push = true;
  cfg->notify.local_notification = true;
  if (auto saved = config::Save(*cfg); !saved) return Wrap(saved.error(), "保存配置失败");

  fmt::print(streams.out, "正在安装通知钩子...\n");
  // A failed install is reported on out rather than err and does not change the result.
  if (auto installed = hooks.Install(); !installed) {
    fmt::print(streams.out, "警告: 安装钩子失败: {}\n", installed.error().message());
  }
  fmt::print(streams.out,
             "✓ 通知功能已启用\n\n支持的通知类型:\n  • 云端推送 (cloud_push)\n  • 本地通知 (local_notification)\n\n"
             "使用 'tovik notify status' 查看详细状态\n");
  return Ok();
}

void AddOnCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "on", "启用通知功能",
                                 "启用 tovik 的通知功能。\n\n启用后，tovik 将：\n  • 接收云端推送的通知\n  • "
                                 "在本地显示桌面通知\n  • 处理 AI 工具的钩子事件\n\n此命令会自动安装 AI 工具的钩子。");
  SetHandler(command, [](const std::vector<std::string>&) {
    const Streams streams = StandardStreams();
    return runOn(streams, tovik::notify::NewHookManager(streams.out));
  });
}

}  // namespace tovik::cmd::notify
