#include "cmd/command.h"
#include "cmd/notify/cmd.h"

namespace tovik::cmd::notify {
namespace {

struct Options {
  bool list = false;
};

Options options;

Result<void> runAlerts(const std::vector<std::string>&) { return Error("tovik notify alerts 尚未实现"); }

}  // namespace

void AddAlertsCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "alerts [event...]", "管理告警事件类型",
                                 "管理通知监听的告警事件类型。\n\n可用的事件类型：\n  • idle_prompt       - 任务空闲等待输入\n  • permission_prompt - 权限请求提示\n  • stop              - 任务停止\n  • notification      - 通知事件\n\n示例：\n  tovik notify alerts                      # 显示当前配置\n  tovik notify alerts idle_prompt stop     # 设置监听的事件类型\n  tovik notify alerts --list               # 列出所有可用事件");
  AddFlag(command, "--list", options.list, "列出所有可用的事件类型");
  SetHandler(command, [](const std::vector<std::string>& args) { return runAlerts(args); });
}

}  // namespace tovik::cmd::notify
