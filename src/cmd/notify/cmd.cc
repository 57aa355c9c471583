/*
 * Builds the `notify` command group. The parent has no work of its own and only shows its help
 * when run alone; each Add*Command call attaches one subcommand that carries its own handler and
 * options.
 */
#include "cmd/notify/cmd.h"

#include "cmd/command.h"

namespace tovik::cmd::notify {

void AddNotifyCommand(CLI::App* root) {
  CLI::App* command = AddCommand(
      root, "notify", "管理通知功能",
      "管理 tovik 的通知功能。\n\n通知功能支持：\n  • 本地桌面通知（notify-send/osascript）\n  • "
      "云端推送通知（需要网络连接）\n  • AI 工具钩子集成（Claude/Codex/Gemini）\n\n子命令：\n  on       启用通知\n  "
      "off      禁用通知\n  status   显示通知状态\n  test     测试通知功能\n  alerts   管理告警规则\n  hook     管理 AI "
      "工具钩子");
  ShowHelpWhenRun(command);
  AddAlertsCommand(command);
  AddHookCommand(command);
  AddOffCommand(command);
  AddOnCommand(command);
  AddRepairCommand(command);
  AddStatusCommand(command);
  AddTestCommand(command);
}

}  // namespace tovik::cmd::notify
