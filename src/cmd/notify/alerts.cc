/*
 * Shows or replaces the list of event types stored under notify.alerts in the config. runAlerts
 * checks three cases in order: --list prints a fixed catalogue, no arguments prints the stored
 * list, and any arguments replace the list and save it. The --list flag is bound to a file-level
 * options object that the parser fills before the handler runs.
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

// Filled by the parser for the alerts subcommand and read by the handler afterwards, so it has to
// outlive AddAlertsCommand.
AlertsOptions options;

}  // namespace

Result<void> runAlerts(const AlertsOptions& opts, const std::vector<std::string>& events, const Streams& streams) {
  // The config is loaded even for --list, so a broken config makes all three modes fail.
  Result<config::Config> cfg = config::Load();
  if (!cfg) return Wrap(cfg.error(), "加载配置失败");
  std::ostream& out = streams.out;

  if (opts.list) {
    fmt::print(out,
               "可用的事件类型:\n  idle_prompt       - 任务空闲等待输入\n  permission_prompt - 权限请求提示\n"
               "  stop              - 任务停止\n  notification      - 通知事件\n");
    return Ok();
  }
  if (events.empty()) {
    fmt::print(out, "当前监听的事件类型:\n");
    for (const std::string& alert : cfg->notify.alerts) {
      fmt::print(out, "  {} {}\n", Colorize("✓", Color::kGreen, streams.color), alert);
    }
    return Ok();
  }
  // Arguments are stored as given, without checking them against the catalogue or removing
  // duplicates; `alerts stop foo stop` saves three entries.
  cfg->notify.alerts = events;
  if (auto saved = config::Save(*cfg); !saved) return Wrap(saved.error(), "保存配置失败");
  fmt::print(out, "已设置监听的事件类型: {}\n", FormatList(events));
  return Ok();
}

void AddAlertsCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(
      notify, "alerts [event...]", "管理告警事件类型",
      "管理通知监听的告警事件类型。\n\n可用的事件类型：\n  • idle_prompt       - 任务空闲等待输入\n  • "
      "permission_prompt - 权限请求提示\n  • stop              - 任务停止\n  • notification      - "
      "通知事件\n\n示例：\n  tovik notify alerts                      # 显示当前配置\n  tovik notify alerts "
      "idle_prompt stop     # 设置监听的事件类型\n  tovik notify alerts --list               # 列出所有可用事件");
  AddFlag(command, "--list", options.list, "列出所有可用的事件类型");
  SetHandler(command, [](const std::vector<std::string>& args) { return runAlerts(options, args, StandardStreams()); });
}

}  // namespace tovik::cmd::notify
