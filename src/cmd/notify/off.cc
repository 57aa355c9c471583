/*
 * Turns notifications off. It clears the main, cloud-push and local switches in the config, saves
 * the config, and then removes the hooks from the AI tools. Because saving comes first, a failed
 * hook removal only prints a warning, and the command still succeeds with the switches off.
 */
#include <fmt/ostream.h>

#include "cmd/command.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/handlers.h"
#include "config/loader.h"

namespace tovik::cmd::notify {

Result<void> runOff(const Streams& streams, const tovik::notify::HookManager& hooks) {
  Result<config::Config> cfg = config::Load();
  if (!cfg) return Wrap(cfg.error(), "加载配置失败");
  cfg->notify.enabled = false;
  cfg->notify.cloud_push = false;
  cfg->notify.local_notification = false;
  if (auto saved = config::Save(*cfg); !saved) return Wrap(saved.error(), "保存配置失败");

  fmt::print(streams.out, "正在移除通知钩子...\n");
  // Reached only after a successful save; a failed save returns before any hook is touched.
  if (auto removed = hooks.Uninstall(); !removed) {
    fmt::print(streams.out, "警告: 移除钩子失败: {}\n", removed.error().message());
  }
  fmt::print(streams.out, "✓ 通知功能已禁用\n");
  return Ok();
}

void AddOffCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "off", "禁用通知功能",
                                 "禁用 tovik 的通知功能。\n\n禁用后，tovik 将不再显示通知，并移除 AI 工具的钩子。");
  SetHandler(command, [](const std::vector<std::string>&) {
    const Streams streams = StandardStreams();
    return runOff(streams, tovik::notify::NewHookManager(streams.out));
  });
}

}  // namespace tovik::cmd::notify
